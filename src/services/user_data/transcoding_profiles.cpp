#include "services/user_data/transcoding_profiles.hpp"

#include <algorithm>
#include <mutex>

#include "catalog/remembered.hpp"
#include "core/ascii.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::services::user_data {

SeenClientRegistry::Shard& SeenClientRegistry::shard_of(const util::Uuid& account) const {
    return shards_[util::UuidHash{}(account) % kShards];
}

void SeenClientRegistry::note(const util::Uuid& account, std::string_view name) {
    Shard& shard = shard_of(account);
    const std::unique_lock lock(shard.mutex);
    auto& names = shard.names[account];
    const auto same = std::find_if(names.begin(), names.end(), [&](const std::string& seen) {
        return core::ascii::iequals(seen, name);
    });
    if (same != names.end()) {
        names.erase(same);
    } else if (names.size() >= max_names) {
        names.erase(names.begin());
    }
    names.emplace_back(name);
}

std::vector<std::string> SeenClientRegistry::names(const util::Uuid& account) const {
    const Shard& shard = shard_of(account);
    const std::shared_lock lock(shard.mutex);
    const auto found = shard.names.find(account);
    return found == shard.names.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::string_view> normalised_client(std::string_view name) noexcept {
    const std::string_view trimmed = util::trim(name);
    if (trimmed.empty() || util::char_count(trimmed) > max_client_chars) {
        return std::nullopt;
    }
    return trimmed;
}

std::string checked_client(std::optional<std::string_view> client) {
    if (!client) {
        return {};
    }
    const auto name = normalised_client(*client);
    if (!name) {
        throw util::ServiceError::invalid();
    }
    return std::string(*name);
}

ProfileWrite checked_write(std::optional<std::string_view> client, std::string_view format,
                           std::optional<std::uint32_t> bitrate) {
    ProfileWrite write{checked_client(client), std::string(format), bitrate};
    if (format == "raw") {
        // The default row always transcodes; only an override may hold a client to the source.
        if (bitrate || write.client.empty()) {
            throw util::ServiceError::invalid();
        }
        return write;
    }
    if (format == "mp3" || format == "aac") {
        write.bitrate = bitrate.value_or(192);
    } else if (format == "opus") {
        write.bitrate = bitrate.value_or(128);
    } else {
        throw util::ServiceError::invalid();
    }
    if (*write.bitrate < 32 || *write.bitrate > 512) {
        throw util::ServiceError::invalid();
    }
    return write;
}

namespace {

// The first row a profile query answers, read to the statement's end.
std::optional<StoredProfile> first_profile(storage::Statement& stmt) {
    if (!stmt.step()) {
        return std::nullopt;
    }
    StoredProfile row{storage::col_text(stmt.row(), "format"),
                      storage::col_opt_int(stmt.row(), "bitrate")};
    while (stmt.step()) {
    }
    return row;
}

std::optional<StoredProfile> read_default(const storage::Database& db, const util::Uuid& account) {
    return storage::service_call([&]() -> std::optional<StoredProfile> {
        auto conn = db.acquire();
        auto stmt = conn->cached(
            "SELECT format, bitrate FROM transcoding_profile WHERE user_id=? AND client=''");
        stmt.bind(1, account.to_string());
        return first_profile(stmt);
    });
}

constexpr std::string_view default_scope = "default profile";

} // namespace

std::shared_ptr<const std::optional<StoredProfile>> remembered_default(const storage::Database& db,
                                                                       const util::Uuid& account) {
    return catalog::remembered<std::optional<StoredProfile>>(
        db, storage::VerifiedKind::DefaultProfile, account, std::string(default_scope),
        [&] { return read_default(db, account); });
}

std::shared_ptr<const std::optional<StoredProfile>> kept_default(const storage::Database& db,
                                                                 const util::Uuid& account) {
    return catalog::kept<std::optional<StoredProfile>>(db, storage::VerifiedKind::DefaultProfile,
                                                       account, std::string(default_scope));
}

std::optional<storage::rows::TranscodeTarget>
profile_for_client(const storage::Database& db, SeenClientRegistry* registry,
                   std::optional<std::int64_t> source_bitrate, const util::Uuid& account,
                   std::optional<std::string_view> client) {
    const auto name = client ? normalised_client(*client) : std::nullopt;
    // Recorded before the query, so a name is offered even when the lookup fails.
    if (name && registry) {
        registry->note(account, *name);
    }
    if (!name) {
        // Without a client only the default applies: kept while the table stands.
        const auto kept = remembered_default(db, account);
        if (!*kept) {
            return std::nullopt;
        }
        return storage::rows::transcoding_profile_choice((*kept)->format, (*kept)->bitrate,
                                                         source_bitrate);
    }
    const auto stored = storage::service_call([&]() -> std::optional<StoredProfile> {
        auto conn = db.acquire();
        // The client's own row sorts before the default (client='' is 0 for it, 1 for the
        // default), so an override wins; without a client only the default can match.
        auto stmt = conn->cached("SELECT format, bitrate FROM transcoding_profile WHERE "
                                 "user_id=? AND client IN (?, '') ORDER BY client='' LIMIT 1");
        stmt.bind(1, account.to_string()).bind(2, name.value_or(std::string_view{}));
        return first_profile(stmt);
    });
    if (!stored) {
        return std::nullopt;
    }
    return storage::rows::transcoding_profile_choice(stored->format, stored->bitrate,
                                                     source_bitrate);
}

std::vector<storage::rows::TranscodingProfileItem> list_profiles(const storage::Database& db,
                                                                 const util::Uuid& account) {
    return storage::service_call([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT client, format, bitrate, updated_at FROM "
                                 "transcoding_profile WHERE user_id=? ORDER BY client");
        stmt.bind(1, account.to_string());
        return storage::collect_rows<storage::rows::TranscodingProfileItem>(
            stmt, [](const storage::Row& row) {
                return storage::rows::TranscodingProfileItem::from_row(row);
            });
    });
}

storage::rows::TranscodingProfileItem
write_profile(const storage::Database& db, const util::Uuid& account, std::string_view client,
              std::string_view format, std::optional<std::uint32_t> bitrate,
              std::int64_t updated_at) {
    return storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        {
            auto count = conn->cached(
                "SELECT COUNT(*) AS n FROM transcoding_profile WHERE user_id=? AND client<>?");
            count.bind(1, account.to_string()).bind(2, client);
            const std::int64_t others =
                count.step() ? storage::col_int(count.row(), "n") : std::int64_t{0};
            while (count.step()) {
            }
            if (others >= max_rows) {
                throw util::ServiceError::conflict();
            }
        }
        auto stmt = conn->cached(
            "INSERT INTO transcoding_profile (user_id, client, format, bitrate, updated_at) "
            "VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id, client) DO UPDATE SET "
            "client=excluded.client, format=excluded.format, bitrate=excluded.bitrate, "
            "updated_at=excluded.updated_at RETURNING client, format, bitrate, updated_at");
        std::optional<std::int64_t> stored_bitrate;
        if (bitrate) {
            stored_bitrate = *bitrate;
        }
        stmt.bind(1, account.to_string())
            .bind(2, client)
            .bind(3, format)
            .bind(4, stored_bitrate)
            .bind(5, updated_at);
        if (!stmt.step()) {
            throw storage::Error("query returned no rows");
        }
        auto item = storage::rows::TranscodingProfileItem::from_row(stmt.row());
        while (stmt.step()) {
        }
        return item;
    });
}

void delete_profile(const storage::Database& db, const util::Uuid& account,
                    std::string_view client) {
    storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("DELETE FROM transcoding_profile WHERE user_id=? AND client=?");
        stmt.bind(1, account.to_string()).bind(2, client);
        stmt.run();
    });
}

} // namespace tarnwick::services::user_data
