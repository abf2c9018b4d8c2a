#include "services/library/attention.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "catalog/identity.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "core/names.hpp"
#include "services/library/credit_decisions.hpp"
#include "storage/service_call.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::library {

namespace {

// Corrected values: the correction's column when it holds one, else the track's own.
#define TW_NUMBER "COALESCE(ovr.track_number, t.track_number)"
#define TW_DISC "COALESCE(ovr.disc_number, t.disc_number, 1)"
// The same values of the other available tracks `t2` of the library's albums, with their
// corrections `o2`. The album rules compare a track with its album through one uncorrelated
// grouping of the library's tracks, read once per statement, instead of a subquery per track.
#define TW_YEAR2 "COALESCE(o2.year, t2.year)"
#define TW_NUMBER2 "COALESCE(o2.track_number, t2.track_number)"
#define TW_DISC2 "COALESCE(o2.disc_number, t2.disc_number, 1)"
#define TW_ALBUM_TRACKS                                                                            \
    "FROM track t2 LEFT JOIN track_override o2 ON o2.track_id = t2.id "                            \
    "WHERE t2.library_id = :library AND t2.is_available = 1 AND t2.album_id IS NOT NULL"

constexpr std::string_view kMissingArtist =
    "NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = t.id "
    "AND tp.role = 'artist')";
constexpr std::string_view kMissingAlbum = "t.album_id IS NULL";
constexpr std::string_view kMissingYear = "COALESCE(ovr.year, t.year, 0) = 0";
constexpr std::string_view kMissingTrackNumber =
    "COALESCE(ovr.track_number, t.track_number, 0) <= 0";
constexpr std::string_view kMissingCover = "(t.artwork_hash IS NULL AND alb.artwork_hash IS NULL)";
// The album rules over a source of the library's available album tracks: ALBUM, DISC, NUMBER
// and YEAR name its corrected values, FROM is its FROM clause with a WHERE the rule extends.
// Albums whose available tracks carry more than one distinct year above 0.
#define TW_YEAR_CONFLICT(ALBUM, YEAR, FROM)                                                        \
    "t.album_id IN (SELECT " ALBUM " " FROM " AND " YEAR " > 0 GROUP BY " ALBUM                    \
    " HAVING COUNT(DISTINCT " YEAR ") > 1)"
// (album, disc, number) held by two available tracks or more: each has another one.
#define TW_DUPLICATE_NUMBER(ALBUM, DISC, NUMBER, FROM)                                             \
    "(t.album_id IS NOT NULL AND " TW_NUMBER " > 0 AND (t.album_id, " TW_DISC ", " TW_NUMBER       \
    ") IN (SELECT " ALBUM ", " DISC ", " NUMBER " " FROM " AND " NUMBER                            \
    " > 0 GROUP BY 1, 2, 3 HAVING COUNT(*) > 1))"
// (album, disc) whose positive numbers leave a gap.
#define TW_NUMBER_GAP(ALBUM, DISC, NUMBER, FROM)                                                   \
    "(t.album_id IS NOT NULL AND (t.album_id, " TW_DISC ") IN (SELECT " ALBUM ", " DISC " " FROM   \
    " AND " NUMBER " > 0 GROUP BY 1, 2 HAVING MAX(" NUMBER ") - MIN(" NUMBER                       \
    ") + 1 - COUNT(DISTINCT " NUMBER ") > 0))"

constexpr std::string_view kAlbumYearConflict =
    TW_YEAR_CONFLICT("t2.album_id", TW_YEAR2, TW_ALBUM_TRACKS);
// "Various Artists" exactly: the comparison is binary whatever the column's collation.
constexpr std::string_view kCompilationNoAlbumArtist =
    "(alb.is_compilation = 1 AND alb.album_artist_name = 'Various Artists' COLLATE BINARY)";
constexpr std::string_view kDuplicateTrackNumber =
    TW_DUPLICATE_NUMBER("t2.album_id", TW_DISC2, TW_NUMBER2, TW_ALBUM_TRACKS);
constexpr std::string_view kTrackNumberGap =
    TW_NUMBER_GAP("t2.album_id", TW_DISC2, TW_NUMBER2, TW_ALBUM_TRACKS);

#undef TW_YEAR_CONFLICT
#undef TW_DUPLICATE_NUMBER
#undef TW_NUMBER_GAP
#undef TW_NUMBER
#undef TW_DISC
#undef TW_YEAR2
#undef TW_NUMBER2
#undef TW_DISC2
#undef TW_ALBUM_TRACKS

// The lossless class and the lossy wall of the quality verdicts, over the current measurement.
const std::string& fake_lossless_rule() {
    static const std::string rule =
        "EXISTS (SELECT 1 FROM track_quality ta WHERE ta.track_id = t.id "
        "AND ta.full_hash = t.full_hash AND " +
        std::string(storage::rows::kLosslessClassSql) + " AND " +
        std::string(storage::rows::kLossySourceWallSql) + ")";
    return rule;
}

// The library's available tracks, each with its album and its correction.
constexpr std::string_view kRuleTracks = "FROM track t LEFT JOIN album alb ON alb.id = t.album_id "
                                         "LEFT JOIN track_override ovr ON ovr.track_id = t.id "
                                         "WHERE t.library_id = :library AND t.is_available = 1";

// The number that moves with every change of what the grouping reads (duplicate_inputs).
constexpr std::string_view kDuplicateInputsSql =
    "SELECT version FROM duplicate_inputs WHERE library_id = ?1";
constexpr std::string_view kDuplicateTracksSql =
    "SELECT t.id, COALESCE(ovr.title, t.title), t.duration_ms FROM track t "
    "LEFT JOIN track_override ovr ON ovr.track_id = t.id "
    "WHERE t.library_id = ?1 AND t.is_available = 1 ORDER BY t.id";
constexpr std::string_view kDuplicateArtistsSql =
    "SELECT tp.track_id, tp.artist_id FROM track_participant tp "
    "JOIN track t ON t.id = tp.track_id "
    "WHERE tp.role = 'artist' AND t.library_id = ?1 AND t.is_available = 1";

// The categories counted by a rule over the library's track rows, in display order.
bool has_row_rule(AttentionCategory category) {
    return category != AttentionCategory::SplitCredits &&
           category != AttentionCategory::ProbableDuplicate;
}

const std::string& count_sql(AttentionCategory category) {
    static const auto texts = [] {
        std::array<std::string, kCategoryWords.size()> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto c = static_cast<AttentionCategory>(i);
            if (has_row_rule(c)) {
                out[i] = "SELECT COUNT(*) " + std::string(kRuleTracks) + " AND " +
                         std::string(category_rule(c));
            }
        }
        return out;
    }();
    return texts[static_cast<std::size_t>(category)];
}

// The row rules' counts as the writers keep them (attention_count), one column per category in
// display order: counting them from the rules walked every available track of the library.
constexpr std::string_view kKeptCountsSql =
    "SELECT missing_artist, missing_album, missing_year, missing_track_number, missing_cover, "
    "album_year_conflict, compilation_no_album_artist, duplicate_track_number, track_number_gap, "
    "probable_fake_lossless FROM attention_count WHERE library_id = ?1";

// The page's keys are filtered, ordered and cut first; only the page's rows then go through the
// song projection, whose per-row subqueries would otherwise run for every counted track.
const std::string& page_sql(AttentionCategory category) {
    static const auto texts = [] {
        std::array<std::string, kCategoryWords.size()> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto c = static_cast<AttentionCategory>(i);
            if (!has_row_rule(c)) {
                continue;
            }
            const std::string keys =
                "SELECT t.id AS k_id FROM track t LEFT JOIN album alb ON alb.id = t.album_id "
                "LEFT JOIN track_override ovr ON ovr.track_id = t.id "
                "WHERE t.library_id = :library AND t.is_available = 1 AND " +
                std::string(category_rule(c)) +
                " ORDER BY t.album_title COLLATE NOCASE NULLS LAST, "
                "COALESCE(ovr.disc_number, t.disc_number) NULLS LAST, "
                "COALESCE(ovr.track_number, t.track_number) NULLS LAST, "
                "COALESCE(ovr.title, t.title) COLLATE NOCASE, t.id LIMIT :limit OFFSET :offset";
            // The projection's disc, number and title are the corrected ones already.
            out[i] = "SELECT s.* FROM (" + keys + ") k JOIN (" +
                     std::string(catalog::kSongProjection) + " WHERE " +
                     std::string(catalog::kVisibleToNamedAccount.view()) +
                     " AND t.library_id = :library) s "
                     "ON s.id = k.k_id ORDER BY s.album_title COLLATE NOCASE NULLS LAST, "
                     "s.disc_number NULLS LAST, s.track_number NULLS LAST, "
                     "s.title COLLATE NOCASE, s.id";
        }
        return out;
    }();
    return texts[static_cast<std::size_t>(category)];
}

void require_manager(const storage::Database& db, const util::Uuid& account,
                     const util::Uuid& library) {
    storage::service_call([&] {
        auto conn = db.acquire();
        storage::ReadTransaction tx(*conn);
        require_owner_or_manager(*conn, account, library);
    });
}

} // namespace

std::string_view category_word(AttentionCategory category) noexcept {
    return kCategoryWords[static_cast<std::size_t>(category)];
}

std::optional<AttentionCategory> parse_category(std::string_view text) noexcept {
    for (std::size_t i = 1; i < kCategoryWords.size(); ++i) {
        if (kCategoryWords[i] == text) {
            return static_cast<AttentionCategory>(i);
        }
    }
    return std::nullopt;
}

std::string_view category_rule(AttentionCategory category) {
    switch (category) {
    case AttentionCategory::MissingArtist:
        return kMissingArtist;
    case AttentionCategory::MissingAlbum:
        return kMissingAlbum;
    case AttentionCategory::MissingYear:
        return kMissingYear;
    case AttentionCategory::MissingTrackNumber:
        return kMissingTrackNumber;
    case AttentionCategory::MissingCover:
        return kMissingCover;
    case AttentionCategory::AlbumYearConflict:
        return kAlbumYearConflict;
    case AttentionCategory::CompilationNoAlbumArtist:
        return kCompilationNoAlbumArtist;
    case AttentionCategory::DuplicateTrackNumber:
        return kDuplicateTrackNumber;
    case AttentionCategory::TrackNumberGap:
        return kTrackNumberGap;
    case AttentionCategory::ProbableFakeLossless:
        return fake_lossless_rule();
    case AttentionCategory::SplitCredits:
    case AttentionCategory::ProbableDuplicate:
        break;
    }
    throw std::logic_error("attention category without a row rule");
}

std::vector<DuplicateMember> group_duplicates(const std::vector<DuplicateTrackRow>& tracks,
                                              const std::vector<ArtistParticipant>& participants) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> artists_of;
    for (const auto& p : participants) {
        artists_of[p.track_id].push_back(p.artist_id);
    }
    // (title key, artist key) in byte order; std::string compares bytes as unsigned chars.
    std::map<std::pair<std::string, std::string>, std::vector<core::matching::DurationEntry>>
        buckets;
    for (std::size_t position = 0; position < tracks.size(); ++position) {
        const auto& track = tracks[position];
        std::vector<std::string_view> ids;
        if (const auto found = artists_of.find(track.id); found != artists_of.end()) {
            ids = found->second;
        }
        std::sort(ids.begin(), ids.end());
        std::string artist_key;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i > 0) {
                artist_key += '|';
            }
            artist_key += ids[i];
        }
        buckets[{core::matching::loose_key(track.title), std::move(artist_key)}].push_back(
            {position, track.duration_ms});
    }
    std::vector<DuplicateMember> members;
    std::int64_t group = 0;
    for (auto& [key, entries] : buckets) {
        if (entries.size() < 2) {
            continue;
        }
        for (const auto& run :
             core::matching::duration_clusters(std::move(entries), kDuplicateToleranceMs)) {
            ++group;
            for (const std::size_t position : run) {
                const auto id = util::Uuid::parse(tracks[position].id);
                if (!id) {
                    throw util::ServiceError::invalid();
                }
                members.push_back({*id, group});
            }
        }
    }
    return members;
}

std::vector<DuplicateMember> probable_duplicates(const storage::Database& db,
                                                 const util::Uuid& library) {
    std::vector<DuplicateTrackRow> tracks;
    std::vector<ArtistParticipant> participants;
    storage::service_call([&] {
        // One snapshot for both reads: a commit between them could pair a track with the
        // participants of another state of the library.
        auto conn = db.acquire();
        storage::ReadTransaction tx(*conn);
        const auto each_row = [&](std::string_view sql, const auto& take) {
            auto stmt = conn->cached(sql);
            stmt.bind(1, library.to_string());
            while (stmt.step()) {
                take(stmt.row());
            }
        };
        // A kept grouping stands until the library's number moves, not until any commit writes
        // a track or a correction: the number is read in the same snapshot, and the rows behind
        // it are not counted as read.
        each_row(kDuplicateInputsSql, [](const auto&) {});
        storage::TablesRead behind_the_number;
        each_row(kDuplicateTracksSql, [&](const auto& row) {
            tracks.push_back({std::string(row.text(0)), std::string(row.text(1)), row.integer(2)});
        });
        each_row(kDuplicateArtistsSql, [&](const auto& row) {
            participants.push_back({std::string(row.text(0)), std::string(row.text(1))});
        });
        behind_the_number.forget();
    });
    // The grouping runs on this request's worker, already off the I/O threads; whatever breaks
    // it other than a bad id is an unavailable service, not a fault of the library.
    try {
        return group_duplicates(tracks, participants);
    } catch (const util::ServiceError&) {
        throw;
    } catch (const std::exception&) {
        throw util::ServiceError::unavailable();
    }
}

std::int64_t count_category(storage::Connection& conn, const util::Uuid& library,
                            AttentionCategory category) {
    auto stmt = conn.cached(count_sql(category));
    stmt.bind(":library", library.to_string());
    return stmt.scalar_int().value_or(0);
}

std::shared_ptr<const std::vector<DuplicateMember>>
kept_probable_duplicates(const storage::Database& db, const util::Uuid& library) {
    // The same for every caller: kept under the library alone, until the library's number of
    // the grouping's inputs moves (a correction of a year, a quality measurement, a play or a
    // star leaves it standing).
    return catalog::remembered<std::vector<DuplicateMember>>(
        db, storage::VerifiedKind::AttentionDuplicates, library, "probable duplicates",
        [&] { return probable_duplicates(db, library); });
}

std::vector<AttentionCount> attention_summary(const storage::Database& db,
                                              const util::Uuid& account,
                                              const util::Uuid& library) {
    std::vector<AttentionCount> counts(kCategoryWords.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i].category = static_cast<AttentionCategory>(i);
    }
    // The candidates pass the gate first; nothing else is read for a refused caller. A refusal
    // is thrown, never kept, and a kept count stands only while the membership rows it was
    // read under stand too.
    counts[0].count = *catalog::remembered<std::int64_t>(
        db, storage::VerifiedKind::AttentionCandidates, account, library.to_string(), [&] {
            return static_cast<std::int64_t>(
                services::library::candidates(db, catalog::PidRules::of(db), account, library)
                    .size());
        });
    counts[static_cast<std::size_t>(AttentionCategory::ProbableDuplicate)].count =
        static_cast<std::int64_t>(kept_probable_duplicates(db, library)->size());
    storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kKeptCountsSql);
        stmt.bind(1, library.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::unavailable();
        }
        const auto& row = stmt.row();
        int column = 0;
        for (auto& entry : counts) {
            if (has_row_rule(entry.category)) {
                entry.count = row.integer(column++);
            }
        }
    });
    return counts;
}

std::vector<AttentionTrack> attention_tracks(const storage::Database& db, const util::Uuid& account,
                                             const util::Uuid& library, AttentionCategory category,
                                             std::optional<std::int64_t> offset,
                                             std::optional<std::int64_t> limit) {
    const std::int64_t first = offset.value_or(0);
    const std::int64_t count = limit.value_or(100);
    if (first < 0 || count < 1 || count > 500) {
        throw util::ServiceError::invalid();
    }
    if (category == AttentionCategory::SplitCredits) {
        throw util::ServiceError::invalid();
    }
    require_manager(db, account, library);
    std::vector<AttentionTrack> page;
    if (category != AttentionCategory::ProbableDuplicate) {
        auto songs =
            catalog::query_songs(db, account, page_sql(category), [&](storage::Statement& stmt) {
                // Named throughout: the rule's grouping names
                // the library too.
                stmt.bind(":account", account.to_string());
                stmt.bind(":library", library.to_string());
                stmt.bind(":limit", count);
                stmt.bind(":offset", first);
            });
        page.reserve(songs.size());
        for (auto& song : songs) {
            page.push_back({std::move(song), std::nullopt});
        }
        return page;
    }
    const auto kept = kept_probable_duplicates(db, library);
    const auto& members = *kept;
    const auto wanted = static_cast<std::size_t>(count);
    auto next = static_cast<std::size_t>(
        std::min<std::int64_t>(first, static_cast<std::int64_t>(members.size())));
    // A member whose song no longer loads is skipped and the page is filled from the members
    // after it, so a page is short only at the end of the list.
    storage::service_call([&] {
        auto conn = db.acquire();
        while (page.size() < wanted && next < members.size()) {
            const auto end = std::min(members.size(), next + (wanted - page.size()));
            std::vector<util::Uuid> ids;
            ids.reserve(end - next);
            for (std::size_t i = next; i < end; ++i) {
                ids.push_back(members[i].track_id);
            }
            std::vector<storage::rows::SongItem> songs = catalog::load_songs(*conn, ids, account);
            // load_songs keeps the requested order and leaves out what does not load.
            std::size_t loaded = 0;
            for (std::size_t i = next; i < end && loaded < songs.size(); ++i) {
                if (songs[loaded].id != members[i].track_id) {
                    continue;
                }
                page.push_back({std::move(songs[loaded]), members[i].group});
                ++loaded;
            }
            next = end;
        }
    });
    return page;
}

} // namespace tarnwick::services::library
