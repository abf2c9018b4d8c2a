#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

// What each account streams to a player that asks for no format or bit rate of its own: a
// default row and per-client overrides, and the client names seen on streams (in memory only),
// offered when an override is added.
namespace tarnwick::services::user_data {

// Longest client name, in characters, and the most rows an account holds (the default included).
inline constexpr std::size_t max_client_chars = 120;
inline constexpr std::int64_t max_rows = 32;

// The client names each account has streamed with, most recent last, at most 16 per account,
// unique ignoring ASCII case. Lives as long as the process.
class SeenClientRegistry {
public:
    static constexpr std::size_t max_names = 16;

    // A name seen again moves to the end with its latest letter case; a new name beyond the
    // 16th pushes out the oldest.
    void note(const util::Uuid& account, std::string_view name);
    // A copy of the account's names, oldest first.
    std::vector<std::string> names(const util::Uuid& account) const;

private:
    static constexpr std::size_t kShards = 16;
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<util::Uuid, std::vector<std::string>, util::UuidHash> names;
    };
    Shard& shard_of(const util::Uuid& account) const;
    mutable std::array<Shard, kShards> shards_;
};

inline void note_seen_client(SeenClientRegistry& registry, const util::Uuid& account,
                             std::string_view name) {
    registry.note(account, name);
}
inline std::vector<std::string> seen_clients(const SeenClientRegistry& registry,
                                             const util::Uuid& account) {
    return registry.names(account);
}

// The client name trimmed of white space, or nothing when it is blank or longer than 120
// characters.
std::optional<std::string_view> normalised_client(std::string_view name) noexcept;

// The row a write addresses: '' for the default (no client), else the trimmed name. Throws
// ServiceError Invalid for a blank name or one longer than 120 characters.
std::string checked_client(std::optional<std::string_view> client);

// A row to write, checked: the format exactly "mp3", "aac" (192 by default), "opus" (128 by
// default) with a bit rate of 32 to 512, or "raw" without a bit rate on an override.
struct ProfileWrite {
    std::string client;
    std::string format;
    std::optional<std::uint32_t> bitrate;
};
// Throws ServiceError Invalid, the client checked first.
ProfileWrite checked_write(std::optional<std::string_view> client, std::string_view format,
                           std::optional<std::uint32_t> bitrate);

// A stored profile row as it is kept.
struct StoredProfile {
    std::string format;
    std::optional<std::int64_t> bitrate;
};

// The account's default row (none: the account has none), remembered while the profile table
// stands, as every stream without a format or a client asks for it. Throws ServiceError
// Database.
std::shared_ptr<const std::optional<StoredProfile>> remembered_default(const storage::Database& db,
                                                                       const util::Uuid& account);
// The same when it is kept now, without any read (the I/O side); null when it is not.
std::shared_ptr<const std::optional<StoredProfile>> kept_default(const storage::Database& db,
                                                                 const util::Uuid& account);

// The transcode that applies to one stream: the client's override, else the account's default,
// turned into a decision by `transcoding_profile_choice` (a source at or under the ceiling, `raw`
// and an unknown format give none). A usable client name is recorded first. Throws ServiceError
// Database.
std::optional<storage::rows::TranscodeTarget>
profile_for_client(const storage::Database& db, SeenClientRegistry* registry,
                   std::optional<std::int64_t> source_bitrate, const util::Uuid& account,
                   std::optional<std::string_view> client);
// The same with a registry (none above: the name is not recorded; the lookup is the same).
inline std::optional<storage::rows::TranscodeTarget>
profile_for_client(const storage::Database& db, SeenClientRegistry& registry,
                   std::optional<std::int64_t> source_bitrate, const util::Uuid& account,
                   std::optional<std::string_view> client) {
    return profile_for_client(db, &registry, source_bitrate, account, client);
}

// The account's rows: the default first, then the overrides by client name ignoring ASCII
// case. Throws ServiceError Database.
std::vector<storage::rows::TranscodingProfileItem> list_profiles(const storage::Database& db,
                                                                 const util::Uuid& account);

// Stores the row of `client` ('' for the default) with values the caller has checked. Throws
// ServiceError Conflict when the account holds 32 other rows, Database.
storage::rows::TranscodingProfileItem
write_profile(const storage::Database& db, const util::Uuid& account, std::string_view client,
              std::string_view format, std::optional<std::uint32_t> bitrate,
              std::int64_t updated_at);

// Removes the row of `client` ('' for the default), whether or not there was one. Throws
// ServiceError Database.
void delete_profile(const storage::Database& db, const util::Uuid& account,
                    std::string_view client);

} // namespace tarnwick::services::user_data
