#include "library/uploads/uploads_negotiate.hpp"

#include "core/ascii.hpp"
#include "library/scan/discovery.hpp"
#include "library/uploads/uploads_sweep.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace tarnwick::library::uploads {

namespace {

constexpr std::int64_t max_i64 = std::numeric_limits<std::int64_t>::max();

using util::saturating_add;

// A sum of one column of the library's rows, saturating at the 64-bit bound: SQLite's exact
// SUM fails with "integer overflow" past it, which here means the bound.
std::int64_t saturating_sum(storage::Connection& tx, const std::string& sql,
                            const std::string& library) {
    try {
        auto stmt = tx.cached(sql);
        stmt.bind(1, library);
        return stmt.scalar_int().value_or(0);
    } catch (const storage::Error& e) {
        if (std::string_view(e.what()).find("integer overflow") == std::string_view::npos) {
            throw;
        }
        return max_i64;
    }
}

struct Offer {
    std::string hash;
    std::int64_t size = 0;
    std::optional<std::string> extension;
};

std::vector<Offer> checked_batch(const std::vector<json::UploadOffer>& offers,
                                 std::uint64_t batch_limit) {
    if (offers.empty() || offers.size() > batch_limit) {
        throw util::ServiceError::invalid();
    }
    std::vector<Offer> out;
    out.reserve(offers.size());
    std::set<std::string, std::less<>> seen;
    for (const auto& offer : offers) {
        auto hash = parse_declared_hash(offer.full_hash);
        if (!hash || offer.size_bytes <= 0) {
            throw util::ServiceError::invalid();
        }
        out.push_back(
            Offer{std::move(*hash), offer.size_bytes, normalize_extension(offer.extension)});
    }
    for (const auto& offer : out) {
        if (!seen.insert(offer.hash).second) {
            throw util::ServiceError::invalid();
        }
    }
    return out;
}

// The library's available track of each offered content that it holds (the least id of those
// that share it), in one statement for the whole batch: while a large first scan has deferred
// the library's hash index (docs/storage.md, "Deferred indexes"), that statement walks the
// library's tracks once, where a look-up per offer walked them once an offer under the write
// lock; with the index, it looks each content up in it.
std::map<std::string, util::Uuid, std::less<>> present_tracks(storage::Connection& tx,
                                                              const std::string& library,
                                                              const std::vector<Offer>& batch) {
    std::string hashes = "[";
    for (const auto& offer : batch) {
        if (hashes.size() > 1) {
            hashes += ',';
        }
        json::write_string(hashes, offer.hash);
    }
    hashes += ']';
    auto stmt = tx.cached(std::string(present_by_content_sql));
    stmt.bind(1, library).bind(2, hashes);
    std::map<std::string, util::Uuid, std::less<>> present;
    for (storage::Row row : stmt.rows()) {
        present.emplace(storage::col_text(row, "full_hash"),
                        storage::decode_uuid(storage::col_text(row, "id")));
    }
    return present;
}

storage::rows::UploadSessionState state_of(const storage::Row& row, std::int64_t chunk_bytes) {
    storage::rows::UploadSessionState s;
    s.session_id = storage::decode_uuid(storage::col_text(row, "id"));
    s.next_chunk = storage::col_int(row, "next_chunk");
    s.received_bytes = storage::col_int(row, "received_bytes");
    s.chunk_bytes = chunk_bytes;
    s.expires_at = storage::col_int(row, "expires_at");
    return s;
}

} // namespace

std::optional<std::string> parse_declared_hash(std::string_view text) {
    const auto trimmed = util::trim(text);
    if (trimmed.size() != 64) {
        return std::nullopt;
    }
    std::string hash = core::ascii::to_lower(trimmed);
    const bool hex = std::all_of(hash.begin(), hash.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!hex) {
        return std::nullopt;
    }
    return hash;
}

std::optional<std::string> normalize_extension(std::string_view text) {
    auto trimmed = util::trim(text);
    while (!trimmed.empty() && trimmed.front() == '.') {
        trimmed.remove_prefix(1);
    }
    if (trimmed.empty() || trimmed.size() >= 16) {
        return std::nullopt;
    }
    std::string extension = core::ascii::to_lower(trimmed);
    if (extension == "wv" || extension == "ape") {
        return std::nullopt; // indexed by the scanner, refused here
    }
    const auto& known = scan::audio_extensions;
    if (std::find(known.begin(), known.end(), extension) == known.end()) {
        return std::nullopt;
    }
    return extension;
}

void require_uploader(std::string_view role) {
    storage::rows::LibraryRole parsed = storage::rows::LibraryRole::Listener;
    try {
        parsed = storage::rows::parse_library_role(role);
    } catch (const storage::DecodeError&) {
        throw util::ServiceError::invalid();
    }
    if (parsed == storage::rows::LibraryRole::Listener) {
        throw util::ServiceError::forbidden();
    }
}

std::vector<storage::rows::UploadVerdict> negotiate(const services::ServiceState& state,
                                                    const util::Uuid& user_id,
                                                    const util::Uuid& library_id,
                                                    const std::vector<json::UploadOffer>& offers,
                                                    const Deadline& deadline) {
    const auto& settings = state.services->uploads;
    const auto batch = checked_batch(offers, settings.batch_limit);
    const std::int64_t now = util::now_millis();
    sweep_expired_sessions(state, now, deadline);

    const std::string library = library_id.to_string();
    const std::string user = user_id.to_string();
    const std::int64_t chunk_bytes = settings.chunk_bytes;
    const std::int64_t expires_at = saturating_add(now, settings.session_ttl.as_millis());

    return storage::service_call([&] {
        auto write = storage::write_lock(*state.db, deadline);
        auto tx = storage::begin_immediate(*state.db);
        std::vector<storage::rows::UploadVerdict> verdicts;
        verdicts.reserve(batch.size());

        std::optional<std::string> role;
        bool accepts = false;
        {
            auto stmt = tx->cached("SELECT m.role, l.accepts_uploads FROM library l JOIN "
                                   "library_member m ON m.library_id = l.id WHERE l.id = ? AND "
                                   "m.user_id = ?");
            stmt.bind(1, library).bind(2, user);
            for (storage::Row row : stmt.rows()) {
                role = storage::col_text(row, "role");
                accepts = storage::col_flag(row, "accepts_uploads");
            }
        }
        if (!role) {
            throw util::ServiceError::not_found();
        }
        require_uploader(*role);
        if (!accepts) {
            for (const auto& offer : batch) {
                verdicts.push_back(storage::rows::UploadVerdict{
                    offer.hash, storage::rows::UploadDecision::LibraryClosed, std::nullopt,
                    std::nullopt});
            }
            return verdicts; // nothing written: the transaction rolls back
        }

        std::int64_t used = saturating_add(
            saturating_sum(*tx,
                           "SELECT COALESCE(SUM(file_size), 0) FROM track WHERE library_id = ? "
                           "AND is_available = 1",
                           library),
            saturating_sum(*tx,
                           "SELECT COALESCE(SUM(declared_size), 0) FROM upload_session WHERE "
                           "library_id = ?",
                           library));
        std::int64_t open = 0;
        {
            auto stmt = tx->cached("SELECT COUNT(*) FROM upload_session WHERE user_id = ?");
            stmt.bind(1, user);
            open = stmt.scalar_int().value_or(0);
        }
        const std::int64_t limit = settings.sessions_per_user > static_cast<std::uint64_t>(max_i64)
                                       ? max_i64
                                       : static_cast<std::int64_t>(settings.sessions_per_user);

        std::map<std::string, storage::rows::UploadSessionState, std::less<>> mine;
        {
            auto stmt = tx->cached("SELECT id, declared_hash, next_chunk, received_bytes, "
                                   "expires_at FROM upload_session WHERE library_id = ? AND "
                                   "user_id = ?");
            stmt.bind(1, library).bind(2, user);
            for (storage::Row row : stmt.rows()) {
                mine.emplace(storage::col_text(row, "declared_hash"), state_of(row, chunk_bytes));
            }
        }

        const auto present = present_tracks(*tx, library, batch);
        for (const auto& offer : batch) {
            storage::rows::UploadVerdict verdict{
                offer.hash, storage::rows::UploadDecision::Accepted, std::nullopt, std::nullopt};
            if (const auto found = present.find(offer.hash); found != present.end()) {
                verdict.decision = storage::rows::UploadDecision::Present;
                verdict.track_id = found->second;
            } else if (const auto found = mine.find(offer.hash); found != mine.end()) {
                verdict.session = found->second;
            } else if (!offer.extension) {
                verdict.decision = storage::rows::UploadDecision::UnsupportedFormat;
            } else if (offer.size > settings.max_file_bytes) {
                verdict.decision = storage::rows::UploadDecision::TooLarge;
            } else if (open >= limit) {
                verdict.decision = storage::rows::UploadDecision::TooManySessions;
            } else if (used > max_i64 - offer.size ||
                       used + offer.size > settings.library_quota_bytes) {
                verdict.decision = storage::rows::UploadDecision::QuotaExceeded;
            } else {
                const auto id = util::Uuid::v4();
                auto stmt = tx->cached(
                    "INSERT INTO upload_session (id, library_id, user_id, declared_hash, "
                    "declared_size, extension, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, "
                    "?, ?)");
                stmt.bind(1, id.to_string())
                    .bind(2, library)
                    .bind(3, user)
                    .bind(4, offer.hash)
                    .bind(5, offer.size)
                    .bind(6, *offer.extension)
                    .bind(7, now)
                    .bind(8, expires_at);
                stmt.run();
                used += offer.size;
                open += 1;
                verdict.session =
                    storage::rows::UploadSessionState{id, 0, 0, chunk_bytes, expires_at};
            }
            verdicts.push_back(std::move(verdict));
        }
        tx.commit();
        return verdicts;
    });
}

} // namespace tarnwick::library::uploads
