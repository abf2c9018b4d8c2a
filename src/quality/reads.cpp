#include "quality/reads.hpp"

#include "catalog/relations.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "library/scan/scanner.hpp"
#include "media/media_paths.hpp"
#include "quality/verdicts.hpp"
#include "services/library/credit_decisions.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/service_error.hpp"

namespace tarnwick::quality {

namespace {

constexpr std::string_view kDeleteLibraryMeasurementsSql =
    "DELETE FROM track_quality WHERE track_id IN (SELECT id FROM track WHERE library_id = ?1)";

} // namespace

void request_quality_analysis(const storage::Database& db, services::QualityState& quality,
                              const util::Uuid& account, const util::Uuid& library,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    storage::service_call([&] {
        const auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        services::library::require_owner_or_manager(*tx, account, library);
        tx->cached(kDeleteLibraryMeasurementsSql).bind(1, library.to_string()).run();
        tx.commit();
    });
    // After the commit and the lock's release: the woken pass never reads the old rows and
    // never waits for this request's lock.
    quality.raise_wake();
}

namespace {

constexpr std::string_view kMemberSql =
    "SELECT 1 FROM library_member WHERE user_id = ?1 AND library_id = ?2";
constexpr std::string_view kMemberLibrariesSql =
    "SELECT library_id FROM library_member WHERE user_id = ?1";

const std::string& counts_sql() {
    static const std::string sql = "SELECT " + quality::verdict_sql() +
                                   " AS verdict, count(*) AS n FROM track t " +
                                   std::string(quality::kCurrentMeasurementJoin) +
                                   " WHERE t.library_id = ?1 AND t.is_available = 1 "
                                   "GROUP BY verdict";
    return sql;
}

constexpr std::string_view kNewestSql =
    "SELECT max(ta.analyzed_at) FROM track t JOIN track_quality ta ON ta.track_id = t.id "
    "AND ta.full_hash = t.full_hash WHERE t.library_id = ?1";

// The page's keys (verdict, wall, title, id) are computed, filtered, ordered and cut over the
// library first; only the page's rows then go through the song projection, whose per-row
// subqueries would otherwise run for every track of the library before the sort.
const std::string& page_sql() {
    static const std::string rank =
        "CASE q_verdict WHEN 'lossy_source' THEN 0 WHEN 'upsampled' THEN 1 WHEN 'padded' THEN 2 "
        "WHEN 'unreadable' THEN 3 WHEN 'silent' THEN 4 WHEN 'pending' THEN 5 "
        "WHEN 'consistent' THEN 6 WHEN 'lossy' THEN 7 ELSE 8 END";
    static const std::string keys =
        "SELECT t.id AS q_id, " + quality::verdict_sql() +
        " AS q_verdict, ta.cutoff_hz AS q_cutoff_hz, ta.wall_db AS q_wall_db, "
        "ta.effective_bits AS q_effective_bits, ta.analyzed_at AS q_analyzed_at, "
        "COALESCE(ovr.title, t.title) AS q_title FROM track t " +
        std::string(catalog::kMemberJoin.view()) +
        " LEFT JOIN track_override ovr ON ovr.track_id = t.id " +
        std::string(quality::kCurrentMeasurementJoin) + " WHERE " +
        std::string(catalog::kVisibleToFirst.view()) +
        " AND t.library_id = ?2 AND (?3 IS NULL OR q_verdict = ?4) AND (?5 IS NULL OR t.codec = ?6 "
        "COLLATE NOCASE) "
        "ORDER BY " +
        rank +
        ", q_cutoff_hz NULLS LAST, q_title COLLATE NOCASE, t.id "
        "LIMIT ?7 OFFSET ?8";
    static const std::string sql =
        "SELECT s.*, q.q_verdict, q.q_cutoff_hz, q.q_wall_db, q.q_effective_bits, "
        "q.q_analyzed_at FROM (" +
        keys + ") q JOIN (" + std::string(catalog::kSongProjection) +
        " WHERE m.user_id = ?1) s ON s.id = q.q_id "
        "ORDER BY " +
        rank + ", q.q_cutoff_hz NULLS LAST, q.q_title COLLATE NOCASE, q.q_id";
    return sql;
}

const std::string& detail_sql() {
    static const std::string sql =
        "SELECT " + quality::verdict_sql() +
        " AS q_verdict, ta.cutoff_hz AS q_cutoff_hz, ta.wall_db AS q_wall_db, "
        "ta.effective_bits AS q_effective_bits, ta.analyzed_at AS q_analyzed_at, "
        "ta.spectrum AS q_spectrum, t.sample_rate AS sample_rate FROM track t " +
        std::string(catalog::kMemberJoin.view()) + " " +
        std::string(quality::kCurrentMeasurementJoin) + " WHERE " +
        std::string(catalog::kVisibleToFirst.view()) + " AND t.id = ?2";
    return sql;
}

constexpr std::string_view kSpectrogramSourceSql = util::sql<
    "SELECT l.root_path, t.relative_path, t.full_hash, l.follow_links, "
    "(SELECT json_group_array(o.root_path) FROM library o WHERE o.id <> l.id) AS other_roots "
    "FROM track t JOIN library l ON l.id = t.library_id ",
    catalog::kMemberJoin, " WHERE ", catalog::kVisibleToFirst, " AND t.id = ?2">;

struct SpectrogramSource {
    std::filesystem::path root_path;
    std::string relative_path;
    std::string full_hash;
    bool follow_links = false;
    std::optional<std::string> other_roots;
};

storage::rows::AnalysisState state_of(const library::LibraryState& state,
                                      services::QualityState& quality, storage::Connection& conn,
                                      const util::Uuid& account, const util::Uuid& library,
                                      std::int64_t pending, std::uint64_t in_flight,
                                      const std::optional<std::int64_t>& started) {
    if (quality.parallelism == 0) {
        return storage::rows::AnalysisState::Off;
    }
    if (pending == 0 && in_flight == 0) {
        return storage::rows::AnalysisState::Idle;
    }
    if (state.scanner && state.scanner->in_flight(library) > 0) {
        return storage::rows::AnalysisState::WaitingForScan;
    }
    if (quality.waiting_for_scan.load() != 0 && state.scanner) {
        auto stmt = conn.cached(kMemberLibrariesSql);
        stmt.bind(1, account.to_string());
        while (stmt.step()) {
            const auto id = util::Uuid::parse(stmt.row().text(0));
            if (id && state.scanner->in_flight(*id) > 0) {
                return storage::rows::AnalysisState::WaitingForScan;
            }
        }
    }
    return started ? storage::rows::AnalysisState::Running : storage::rows::AnalysisState::Queued;
}

} // namespace

void require_library_member(storage::Connection& conn, const util::Uuid& account,
                            const util::Uuid& library) {
    auto stmt = conn.cached(kMemberSql);
    stmt.bind(1, account.to_string()).bind(2, library.to_string());
    if (!stmt.step()) {
        throw util::ServiceError::not_found();
    }
}

storage::rows::QualitySummary quality_summary(const library::LibraryState& state,
                                              const util::Uuid& account,
                                              const util::Uuid& library) {
    auto& quality = *state.services->quality;
    return storage::service_call([&] {
        auto conn = state.db->acquire();
        require_library_member(*conn, account, library);
        std::array<std::int64_t, 9> counts{};
        {
            auto stmt = conn->cached(counts_sql());
            stmt.bind(1, library.to_string());
            while (stmt.step()) {
                const auto verdict = quality::parse_verdict(stmt.row().text(0));
                if (verdict) {
                    counts[static_cast<std::size_t>(*verdict)] += stmt.row().integer(1);
                }
            }
        }
        std::optional<std::int64_t> newest;
        {
            auto stmt = conn->cached(kNewestSql);
            stmt.bind(1, library.to_string());
            newest = stmt.scalar_int();
        }
        storage::rows::QualitySummary summary;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            summary.verdicts[i] = {storage::rows::kAllVerdicts[i], counts[i]};
            total += counts[i];
        }
        const auto count_of = [&](storage::rows::QualityVerdict v) {
            return counts[static_cast<std::size_t>(v)];
        };
        summary.enabled = quality.parallelism != 0;
        summary.lossless = total - count_of(storage::rows::QualityVerdict::Lossy) -
                           count_of(storage::rows::QualityVerdict::NotMeasured);
        summary.measured = summary.lossless - count_of(storage::rows::QualityVerdict::Pending);
        const std::uint64_t in_flight = quality.in_flight(library);
        const auto started = quality.pass_started_at();
        summary.analysis.in_flight = static_cast<std::int64_t>(in_flight);
        summary.analysis.last_measured_at = newest;
        summary.analysis.state =
            state_of(state, quality, *conn, account, library,
                     count_of(storage::rows::QualityVerdict::Pending), in_flight, started);
        if (summary.analysis.state == storage::rows::AnalysisState::Running) {
            summary.analysis.pass_started_at = started;
        }
        return summary;
    });
}

std::vector<std::pair<storage::rows::SongItem, storage::rows::TrackQuality>>
quality_tracks(const storage::Database& db, const util::Uuid& account, const util::Uuid& library,
               std::optional<storage::rows::QualityVerdict> verdict,
               std::optional<std::string> codec, std::optional<std::int64_t> offset,
               std::optional<std::int64_t> limit) {
    const std::int64_t first = offset.value_or(0);
    const std::int64_t count = limit.value_or(100);
    if (first < 0 || count < 1 || count > 500) {
        throw util::ServiceError::invalid();
    }
    std::vector<std::pair<storage::rows::SongItem, storage::rows::TrackQuality>> page;
    storage::service_call([&] {
        {
            auto conn = db.acquire();
            require_library_member(*conn, account, library);
            auto stmt = conn->cached(page_sql());
            std::optional<std::string> word;
            if (verdict) {
                word = std::string(storage::rows::quality_verdict_text(*verdict));
            }
            stmt.bind(1, account.to_string()).bind(2, library.to_string());
            stmt.bind(3, word).bind(4, word).bind(5, codec).bind(6, codec);
            stmt.bind(7, count).bind(8, first);
            while (stmt.step()) {
                const auto& row = stmt.row();
                storage::rows::SongItem song = storage::rows::SongItem::from_row(row);
                storage::rows::TrackQuality q = quality::decode_verdict(row, "q_");
                page.emplace_back(std::move(song), q);
            }
        }
        std::vector<storage::rows::SongItem> songs;
        songs.reserve(page.size());
        for (auto& entry : page) {
            songs.push_back(std::move(entry.first));
        }
        auto conn = db.acquire();
        catalog::attach_song_relations(*conn, songs, account);
        for (std::size_t i = 0; i < songs.size(); ++i) {
            page[i].first = std::move(songs[i]);
        }
    });
    return page;
}

storage::rows::TrackQualityDetail
track_quality(const storage::Database& db, const util::Uuid& account, const util::Uuid& track) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(detail_sql());
        stmt.bind(1, account.to_string()).bind(2, track.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const auto& row = stmt.row();
        storage::rows::TrackQualityDetail detail;
        const int spectrum = row.column_index("q_spectrum");
        if (!row.is_null(spectrum)) {
            detail.spectrum = row.blob_bytes(spectrum);
        }
        detail.quality = quality::decode_verdict(row, "q_");
        return detail;
    });
}

SpectrogramAnswer track_spectrogram(const services::ServiceState& state, const util::Uuid& account,
                                    const util::Uuid& track,
                                    std::optional<std::string_view> if_none_match,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto& quality = *state.services->quality;
    const auto source = storage::service_call([&] {
        auto conn = state.db->acquire(deadline);
        auto stmt = conn->cached(kSpectrogramSourceSql);
        stmt.bind(1, account.to_string()).bind(2, track.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const auto& row = stmt.row();
        SpectrogramSource s;
        s.root_path = storage::col_path(row, "root_path");
        s.relative_path = storage::col_text(row, "relative_path");
        s.full_hash = storage::col_text(row, "full_hash");
        s.follow_links = storage::col_flag(row, "follow_links");
        s.other_roots = storage::col_opt_text(row, "other_roots");
        return s;
    });
    const bool webp = quality.tools().webp;
    SpectrogramAnswer answer;
    answer.etag = quality::spectrogram_etag(source.full_hash, webp);
    if (if_none_match && quality::etag_matches(*if_none_match, answer.etag)) {
        return answer;
    }
    auto account_permit = quality.spectrogram_per_account(account)->try_acquire();
    if (!account_permit) {
        throw util::ServiceError::busy();
    }
    auto server_permit = quality.spectrogram_permits.try_acquire();
    if (!server_permit) {
        throw util::ServiceError::busy(); // the account's permit goes back with its handle
    }
    // The other libraries' roots keep a followed link out of them: a list that does not read
    // is no list to trust, so the drawing is refused rather than drawn without it.
    std::vector<std::filesystem::path> other_roots;
    if (source.other_roots) {
        const auto roots = storage::parse_string_array(*source.other_roots);
        if (!roots) {
            throw util::ServiceError::unavailable();
        }
        other_roots.assign(roots->begin(), roots->end());
    }
    std::filesystem::path file;
    try {
        static const std::vector<std::filesystem::path> no_link_roots;
        const auto& link_roots =
            state.services->link_roots ? *state.services->link_roots : no_link_roots;
        file = media::resolve_media_path(source.root_path, source.relative_path, link_roots,
                                         {other_roots, source.follow_links});
    } catch (const std::exception&) {
        throw util::ServiceError::unavailable();
    }
    quality::DrawingBounds bounds;
    bounds.deadline = deadline;
    bounds.stopped = [&quality] { return quality.drawings_stopped(); };
    bounds.memory_bytes = quality.spectrogram_memory_bytes;
    answer.picture = quality::render_spectrogram(state.services->ffmpeg_path, file, webp,
                                                 quality.spectrogram_time_limit, bounds);
    if (!answer.picture) {
        throw util::ServiceError::unavailable();
    }
    return answer;
}

} // namespace tarnwick::quality
