#include "services/shares/shares.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <blake3.h>
#include <boost/json/object.hpp>

#include "auth/security.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "services/service_state.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/decode.hpp"
#include "storage/sync/sync_journal.hpp"
#include "util/base64url.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::shares {

namespace {

// The token's context: 23 ASCII characters naming the purpose and its version; a NUL follows it
// in the hashed input. Changing it voids every link ever handed out.
constexpr std::string_view token_context = "tarnwick-share-token-v1";
static_assert(token_context.size() == 23);

constexpr std::string_view entity_type = "share";

std::vector<std::uint8_t> hash_blob(const TokenHash& hash) {
    return {hash.begin(), hash.end()};
}

boost::json::value number_or_null(const std::optional<std::int64_t>& value) {
    return value ? boost::json::value(*value) : boost::json::value();
}

// The record with that id among the owner's shares, read on a pooled connection; NotFound when
// it is gone.
storage::rows::ShareRecord reread(const services::ServiceState& state, const util::Uuid& owner,
                                  const util::Uuid& share_id, Deadline deadline) {
    auto shares = list_shares(state, owner, deadline);
    const auto found =
        std::find_if(shares.begin(), shares.end(),
                     [&](const storage::rows::ShareRecord& r) { return r.id == share_id; });
    if (found == shares.end()) {
        throw util::ServiceError::not_found();
    }
    return std::move(*found);
}

} // namespace

// ---- Tokens ----

std::string share_token(const auth::InstanceKey& key, const util::Uuid& share_id) {
    blake3_hasher hasher;
    blake3_hasher_init_keyed(&hasher, key.bytes().data());
    blake3_hasher_update(&hasher, token_context.data(), token_context.size());
    const std::uint8_t nul = 0;
    blake3_hasher_update(&hasher, &nul, 1);
    blake3_hasher_update(&hasher, share_id.bytes.data(), share_id.bytes.size());
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return std::string(kTokenPrefix) + util::base64url_encode(digest);
}

TokenHash token_hash(std::string_view token) {
    return auth::sha256(token);
}

std::int64_t rewrite_token_hashes(storage::Connection& transaction, const auth::InstanceKey& key) {
    std::vector<std::string> ids;
    {
        auto select = transaction.cached("SELECT id FROM share");
        for (storage::Row row : select.rows()) {
            ids.emplace_back(row.text(0));
        }
    }
    std::int64_t rewritten = 0;
    auto update = transaction.cached("UPDATE share SET token_hash=? WHERE id=?");
    for (const std::string& text : ids) {
        const auto id = util::Uuid::parse_any(text);
        if (!id) {
            throw std::runtime_error("a share carries an identifier that is not a UUID");
        }
        update.reset();
        // The id as stored: the row is found however its text spells the UUID.
        update.bind(1, hash_blob(token_hash(share_token(key, *id)))).bind(2, text).run();
        ++rewritten;
    }
    return rewritten;
}

// ---- Reads ----

namespace {

// The owner's shares without their tracks, newest first, and every entry of them (the share's
// place in `shares`, the track) in share and position order.
struct ShareEntries {
    std::vector<storage::rows::ShareRecord> shares;
    std::vector<std::pair<std::size_t, util::Uuid>> entries;
    std::vector<util::Uuid> track_ids;
};

ShareEntries read_share_entries(storage::Connection& conn, const util::Uuid& owner) {
    const std::string account = owner.to_string();
    ShareEntries read;
    std::unordered_map<util::Uuid, std::size_t, util::UuidHash> index;
    {
        auto stmt = conn.cached("SELECT id, description, expires_at, created_at, visit_count, "
                                "max_visits FROM share WHERE owner_user_id=? ORDER BY created_at "
                                "DESC");
        stmt.bind(1, account);
        for (storage::Row row : stmt.rows()) {
            storage::rows::ShareRecord record;
            record.id = storage::decode_uuid(storage::col_text(row, "id"));
            record.owner_user_id = owner;
            record.description = storage::col_opt_text(row, "description");
            record.expires_at = storage::col_opt_int(row, "expires_at");
            record.created_at = storage::col_int(row, "created_at");
            record.visit_count = storage::col_int(row, "visit_count");
            record.max_visits = storage::col_opt_int(row, "max_visits");
            index.emplace(record.id, read.shares.size());
            read.shares.push_back(std::move(record));
        }
    }
    if (read.shares.empty()) {
        return read;
    }
    auto stmt = conn.cached("SELECT st.share_id, st.track_id FROM share_track st JOIN share s "
                            "ON s.id = st.share_id WHERE s.owner_user_id = ? ORDER BY "
                            "st.share_id, st.position");
    stmt.bind(1, account);
    for (storage::Row row : stmt.rows()) {
        const auto share = storage::decode_uuid(storage::col_text(row, "share_id"));
        const auto track = storage::decode_uuid(storage::col_text(row, "track_id"));
        const auto found = index.find(share);
        if (found == index.end()) {
            continue; // a share created between the two reads
        }
        read.entries.emplace_back(found->second, track);
        read.track_ids.push_back(track);
    }
    return read;
}

} // namespace

std::vector<storage::rows::ShareRecord> load_shares(storage::Connection& conn,
                                                    const util::Uuid& owner) {
    ShareEntries read = read_share_entries(conn, owner);
    if (read.track_ids.empty()) {
        return std::move(read.shares);
    }
    // One read of the songs for every share; a track the owner can no longer see is left out.
    std::unordered_map<util::Uuid, storage::rows::SongItem, util::UuidHash> songs;
    for (auto& song : catalog::load_songs(conn, read.track_ids, owner)) {
        const auto id = song.id;
        songs.emplace(id, std::move(song));
    }
    for (const auto& [share, track] : read.entries) {
        if (const auto found = songs.find(track); found != songs.end()) {
            read.shares[share].songs.push_back(found->second);
        }
    }
    return std::move(read.shares);
}

std::vector<ShareResponse> load_share_responses(storage::Connection& conn,
                                                const util::Uuid& owner) {
    ShareEntries read = read_share_entries(conn, owner);
    const auto visible = visible_tracks(conn, owner, read.track_ids);
    std::vector<ShareResponse> responses;
    responses.reserve(read.shares.size());
    for (storage::rows::ShareRecord& record : read.shares) {
        ShareResponse response;
        response.id = record.id;
        response.description = std::move(record.description);
        response.expires_at = record.expires_at;
        response.created_at = record.created_at;
        response.visit_count = record.visit_count;
        response.max_visits = record.max_visits;
        responses.push_back(std::move(response));
    }
    for (const auto& [share, track] : read.entries) {
        if (visible.contains(track)) {
            responses[share].track_ids.push_back(track);
        }
    }
    return responses;
}

std::vector<storage::rows::ShareRecord> list_shares(const services::ServiceState& state,
                                                    const util::Uuid& owner, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = state.db->acquire(deadline);
        return load_shares(*conn, owner);
    });
}

ShareTexts list_share_texts(const services::ServiceState& state, const util::Uuid& owner,
                            const catalog::SongForm& form, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = state.db->acquire(deadline);
        ShareEntries read = read_share_entries(*conn, owner);
        ShareTexts out;
        out.entries.resize(read.shares.size());
        if (!read.track_ids.empty()) {
            out.texts =
                catalog::load_song_texts(*state.db, *conn, read.track_ids, owner, nullptr, form);
        }
        for (const auto& [share, track] : read.entries) {
            if (const auto* place = out.texts.place_of(track)) {
                out.entries[share].push_back(
                    static_cast<std::uint32_t>(place - out.texts.places.data()));
            }
        }
        out.shares = std::move(read.shares);
        return out;
    });
}

std::vector<ShareResponse> list_share_responses(const services::ServiceState& state,
                                                const util::Uuid& owner, Deadline deadline) {
    return catalog::guarded([&] {
        auto conn = state.db->acquire(deadline);
        return load_share_responses(*conn, owner);
    });
}

namespace {

bool is_dns_name(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    std::size_t label = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // Labels of 1 to 63 characters that neither start nor end with a hyphen.
            if (label == 0 || label > 63 || host[i - label] == '-' || host[i - 1] == '-') {
                return false;
            }
            label = 0;
            continue;
        }
        const char c = host[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
            return false;
        }
        ++label;
    }
    return true;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

} // namespace

std::optional<std::string> request_origin(std::string_view scheme,
                                          std::optional<std::string_view> host) {
    if (!host || (scheme != "http" && scheme != "https")) {
        return std::nullopt;
    }
    std::string_view name = *host;
    std::string_view port;
    if (name.starts_with('[')) {
        const auto close = name.find(']');
        if (close == std::string_view::npos || !auth::IpAddress::parse(name.substr(1, close - 1)) ||
            name.substr(1, close - 1).find(':') == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && (!rest.starts_with(':') || !is_port(rest.substr(1)))) {
            return std::nullopt;
        }
    } else {
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            port = name.substr(colon + 1);
            name = name.substr(0, colon);
            if (!is_port(port)) {
                return std::nullopt;
            }
        }
        if (!is_dns_name(name)) {
            return std::nullopt; // dotted IPv4 is a DNS name by these rules
        }
    }
    return std::string(scheme) + "://" + std::string(*host);
}

ShareResponse share_url(const services::ServiceState& state, bool through_ingress,
                        storage::rows::ShareRecord record,
                        const std::optional<std::string>& origin) {
    ShareResponse response;
    response.id = record.id;
    if (record.token) {
        const std::string path = "/share/" + *record.token;
        if (state.public_url) {
            response.url = *state.public_url + path;
        } else if (!through_ingress) {
            response.url = origin.value_or(std::string()) + path;
        }
    }
    response.description = std::move(record.description);
    response.expires_at = record.expires_at;
    response.created_at = record.created_at;
    response.visit_count = record.visit_count;
    response.max_visits = record.max_visits;
    response.track_ids.reserve(record.songs.size());
    for (const auto& song : record.songs) {
        response.track_ids.push_back(song.id);
    }
    return response;
}

// ---- Writes ----

storage::rows::ShareRecord new_share(const services::ServiceState& state,
                                     const user_data::Operation& operation,
                                     std::span<const util::Uuid> track_ids,
                                     const std::optional<std::string>& description,
                                     std::optional<std::int64_t> expires_at,
                                     std::optional<std::int64_t> max_visits, Deadline deadline) {
    if (!state.instance_key) {
        throw util::ServiceError::security("no instance key");
    }
    const auth::InstanceKey& key = *state.instance_key;
    boost::json::object intent;
    intent["track_ids"] = user_data::id_array(track_ids);
    intent["description"] = user_data::text_or_null(description);
    intent["expires_at"] = number_or_null(expires_at);
    if (max_visits) {
        intent["max_visits"] = *max_visits;
    }
    const auto fingerprint = storage::sync::intent_hash("create", entity_type, intent);

    storage::rows::ShareRecord created;
    const auto outcome = user_data::write(
        state, operation, fingerprint, entity_type,
        [&](storage::Connection& tx) {
            if (track_ids.empty() || track_ids.size() > kMaxTracks ||
                (max_visits && *max_visits < 1)) {
                throw util::ServiceError::invalid();
            }
            auto songs = catalog::load_songs_exact(tx, track_ids, operation.account_id);
            const util::Uuid id = util::Uuid::v4();
            std::string token = share_token(key, id);
            const std::int64_t now = util::now_millis();
            tx.cached("INSERT INTO share (id, owner_user_id, token_hash, description, expires_at, "
                      "max_visits, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(1, id.to_string())
                .bind(2, operation.account_id.to_string())
                .bind(3, hash_blob(token_hash(token)))
                .bind(4, description)
                .bind(5, expires_at)
                .bind(6, max_visits)
                .bind(7, now)
                .bind(8, now)
                .run();
            auto entry = tx.cached(
                "INSERT INTO share_track (share_id, track_id, position) VALUES (?, ?, ?)");
            const std::string share_text = id.to_string();
            for (std::size_t i = 0; i < track_ids.size(); ++i) {
                entry.reset();
                entry.bind(1, share_text)
                    .bind(2, track_ids[i].to_string())
                    .bind(3, static_cast<std::int64_t>(i))
                    .run();
            }
            boost::json::object event;
            event["id"] = id.to_string();
            event["track_ids"] = user_data::id_array(track_ids);
            event["description"] = user_data::text_or_null(description);
            event["expires_at"] = number_or_null(expires_at);
            event["max_visits"] = number_or_null(max_visits);

            created.id = id;
            created.owner_user_id = operation.account_id;
            created.token = std::move(token);
            created.description = description;
            created.expires_at = expires_at;
            created.max_visits = max_visits;
            created.created_at = now;
            created.visit_count = 0;
            created.songs = std::move(songs);
            return user_data::Event{id, "upsert", std::move(event)};
        },
        deadline);
    if (!outcome.replayed) {
        return created;
    }
    if (!outcome.result_entity_id) {
        throw util::ServiceError::conflict();
    }
    storage::rows::ShareRecord record =
        reread(state, operation.account_id, *outcome.result_entity_id, deadline);
    record.token = share_token(key, record.id);
    return record;
}

storage::rows::ShareRecord amend_share(const services::ServiceState& state,
                                       const user_data::Operation& operation,
                                       const util::Uuid& share_id, const ShareChange& change,
                                       Deadline deadline) {
    boost::json::object intent;
    intent["description"] = user_data::text_or_null(change.description);
    intent["expires_at"] = number_or_null(change.expires_at);
    intent["clear_description"] = change.clear_description;
    intent["clear_expires_at"] = change.clear_expires_at;
    if (change.max_visits) {
        intent["max_visits"] = *change.max_visits;
    }
    if (change.clear_max_visits) {
        intent["clear_max_visits"] = true;
    }
    const auto fingerprint =
        storage::sync::intent_hash("update", "share:" + share_id.to_string(), intent);

    user_data::write(
        state, operation, fingerprint, entity_type,
        [&](storage::Connection& tx) {
            if (change.max_visits && *change.max_visits < 1) {
                throw util::ServiceError::invalid();
            }
            auto stmt = tx.cached(
                "UPDATE share SET description=CASE WHEN ? THEN NULL ELSE COALESCE(?, description) "
                "END, expires_at=CASE WHEN ? THEN NULL ELSE COALESCE(?, expires_at) END, "
                "max_visits=CASE WHEN ? THEN NULL ELSE COALESCE(?, max_visits) END, updated_at=? "
                "WHERE id=? AND owner_user_id=? RETURNING description, expires_at, max_visits");
            stmt.bind(1, change.clear_description)
                .bind(2, change.description)
                .bind(3, change.clear_expires_at)
                .bind(4, change.expires_at)
                .bind(5, change.clear_max_visits)
                .bind(6, change.max_visits)
                .bind(7, util::now_millis())
                .bind(8, share_id.to_string())
                .bind(9, operation.account_id.to_string());
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            const storage::Row row = stmt.row();
            boost::json::object event;
            event["id"] = share_id.to_string();
            event["description"] =
                user_data::text_or_null(storage::col_opt_text(row, "description"));
            event["expires_at"] = number_or_null(storage::col_opt_int(row, "expires_at"));
            event["max_visits"] = number_or_null(storage::col_opt_int(row, "max_visits"));
            // The statement ends before the event is appended on the same connection.
            stmt.reset();
            return user_data::Event{share_id, "upsert", std::move(event)};
        },
        deadline);
    return reread(state, operation.account_id, share_id, deadline);
}

void remove_share(const services::ServiceState& state, const user_data::Operation& operation,
                  const util::Uuid& share_id, Deadline deadline) {
    const auto fingerprint = storage::sync::intent_hash("delete", "share:" + share_id.to_string(),
                                                        boost::json::object());
    user_data::write(
        state, operation, fingerprint, entity_type,
        [&](storage::Connection& tx) {
            const auto deleted = tx.cached("DELETE FROM share WHERE id=? AND owner_user_id=?")
                                     .bind(1, share_id.to_string())
                                     .bind(2, operation.account_id.to_string())
                                     .run();
            if (deleted == 0) {
                throw util::ServiceError::not_found();
            }
            return user_data::Event{share_id, "delete", boost::json::object()};
        },
        deadline);
}

// ---- The public page ----

bool share_is_open(storage::Connection& conn, const TokenHash& hash, std::int64_t now) {
    auto stmt = conn.cached(
        "SELECT 1 FROM share s WHERE s.token_hash=? AND (s.expires_at IS NULL OR s.expires_at>?) "
        "AND (s.max_visits IS NULL OR s.visit_count<s.max_visits) AND EXISTS (SELECT 1 FROM "
        "account a WHERE a.id=s.owner_user_id AND a.disabled=0)");
    stmt.bind(1, hash_blob(hash)).bind(2, now);
    return stmt.step();
}

std::optional<VisitedShare> record_visit(storage::Connection& conn, const TokenHash& hash,
                                         std::int64_t now) {
    auto stmt = conn.cached(
        "UPDATE share AS s SET visit_count=visit_count+1, last_visited_at=? WHERE s.token_hash=? "
        "AND (s.expires_at IS NULL OR s.expires_at>?) AND (s.max_visits IS NULL OR "
        "s.visit_count<s.max_visits) AND EXISTS (SELECT 1 FROM account a WHERE "
        "a.id=s.owner_user_id AND a.disabled=0) RETURNING id, owner_user_id, description, "
        "expires_at, created_at, visit_count, max_visits");
    stmt.bind(1, now).bind(2, hash_blob(hash)).bind(3, now);
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    VisitedShare visited{storage::col_text(row, "id"),
                         storage::col_text(row, "owner_user_id"),
                         storage::col_opt_text(row, "description"),
                         storage::col_opt_int(row, "expires_at"),
                         storage::col_int(row, "created_at"),
                         storage::col_int(row, "visit_count"),
                         storage::col_opt_int(row, "max_visits")};
    // Run to the end so the change is complete before the lock is let go.
    while (stmt.step()) {
    }
    return visited;
}

std::vector<util::Uuid> share_track_list(storage::Connection& conn, const util::Uuid& share_id) {
    auto stmt = conn.cached("SELECT track_id FROM share_track WHERE share_id=? ORDER BY position");
    stmt.bind(1, share_id.to_string());
    std::vector<util::Uuid> ids;
    for (storage::Row row : stmt.rows()) {
        ids.push_back(storage::decode_uuid(storage::col_text(row, "track_id")));
    }
    return ids;
}

std::optional<std::string> visit_owner(storage::Connection& conn, const TokenHash& hash,
                                       const util::Uuid& share_id, std::int64_t now,
                                       const util::Uuid& track_id) {
    auto stmt = conn.cached(
        "SELECT s.owner_user_id FROM share s WHERE s.token_hash=? AND s.id=? AND (s.expires_at "
        "IS NULL OR s.expires_at>?) AND EXISTS (SELECT 1 FROM account a WHERE "
        "a.id=s.owner_user_id AND a.disabled=0) AND EXISTS (SELECT 1 FROM share_track st WHERE "
        "st.share_id=s.id AND st.track_id=?)");
    stmt.bind(1, hash_blob(hash))
        .bind(2, share_id.to_string())
        .bind(3, now)
        .bind(4, track_id.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    return storage::col_text(stmt.row(), "owner_user_id");
}

std::unordered_set<util::Uuid, util::UuidHash>
visible_tracks(storage::Connection& conn, const util::Uuid& owner,
               std::span<const util::Uuid> track_ids) {
    std::unordered_set<util::Uuid, util::UuidHash> visible;
    if (track_ids.empty()) {
        return visible;
    }
    auto stmt = conn.cached(
        util::sql<"SELECT t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
                  catalog::kVisibleToMember, " AND t.id IN (SELECT value FROM json_each(?))">);
    stmt.bind(1, owner.to_string()).bind(2, catalog::id_array(track_ids));
    for (storage::Row row : stmt.rows()) {
        visible.insert(storage::decode_uuid(storage::col_text(row, "id")));
    }
    return visible;
}

std::unordered_map<util::Uuid, std::vector<util::Uuid>, util::UuidHash>
visible_album_tracks(storage::Connection& conn, const util::Uuid& owner,
                     std::span<const util::Uuid> album_ids) {
    std::unordered_map<util::Uuid, std::vector<util::Uuid>, util::UuidHash> albums;
    auto stmt = conn.cached(
        util::sql<"SELECT t.album_id, t.id FROM track t ", catalog::kMemberJoin, " WHERE ",
                  catalog::kVisibleToMember,
                  " AND t.album_id IN (SELECT value FROM json_each(?)) ORDER BY t.album_id, "
                  "t.disc_number "
                  "NULLS LAST, t.track_number NULLS LAST, t.title COLLATE NOCASE, t.id">);
    stmt.bind(1, owner.to_string()).bind(2, catalog::id_array(album_ids));
    for (storage::Row row : stmt.rows()) {
        albums[storage::decode_uuid(storage::col_text(row, "album_id"))].push_back(
            storage::decode_uuid(storage::col_text(row, "id")));
    }
    return albums;
}

std::optional<CoverArtwork> cover_artwork(storage::Connection& conn, const util::Uuid& track_id,
                                          const util::Uuid& owner) {
    auto stmt =
        conn.cached(util::sql<"SELECT a.hash, a.format FROM track t ", catalog::kMemberJoin,
                              " LEFT JOIN album al ON al.id=t.album_id JOIN artwork a ON "
                              "a.hash=COALESCE(t.artwork_hash, al.artwork_hash) WHERE t.id=? AND ",
                              catalog::kVisibleToMember>);
    stmt.bind(1, track_id.to_string()).bind(2, owner.to_string());
    if (!stmt.step()) {
        return std::nullopt;
    }
    const storage::Row row = stmt.row();
    CoverArtwork found{storage::col_text(row, "hash"), storage::col_text(row, "format")};
    stmt.reset();
    return found;
}

} // namespace tarnwick::services::shares
