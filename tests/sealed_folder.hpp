#pragma once

#include "temp_dir.hpp"

#include "storage/database_test_support.hpp"

#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "config/config.hpp"
#include "services/shares/shares.hpp"
#include "storage/database.hpp"
#include "storage/keys/instance_key_store.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"
#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

#include "core/file_io.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A data folder as a server leaves it: `tarnwick.db` at the current schema, bound to the
// `instance.key` beside it, holding one account with a sealed Subsonic password, one scrobbling
// link with a sealed credential and a queued listen, and one share. The pool is closed again.
namespace tarnwick::testing {

inline std::vector<std::uint8_t> random_key(std::size_t size = 32) {
    std::vector<std::uint8_t> bytes(size);
    auth::fill_random(bytes);
    return bytes;
}

inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    core::create_new_durably(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    const std::string bytes = core::read_whole_file(path, 1 << 20);
    return {bytes.begin(), bytes.end()};
}

inline auth::InstanceKey key_of(std::span<const std::uint8_t> bytes) {
    return auth::InstanceKey(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

struct SealedFolder {
    TempDir scratch;
    std::filesystem::path data;
    config::Config config;
    std::vector<std::uint8_t> key;
    util::Uuid account = util::Uuid::v4();
    util::Uuid link = util::Uuid::v4();
    util::Uuid share = util::Uuid::v4();
    std::string password = "correct horse battery";
    std::string link_secret = "a scrobbling token";

    static config::Config config_for(const std::filesystem::path& data) {
        config::Config config;
        config.data_dir = data;
        config.database_path = data / "tarnwick.db";
        config.instance_key_path = data / "instance.key";
        config.sqlite_busy_timeout = config::Duration::from_millis(200);
        return config;
    }

    // `migrations`: how many of the embedded steps to apply (all by default); `secrets`: whether
    // to store the sealed rows.
    explicit SealedFolder(bool secrets = true, std::optional<std::size_t> migrations = {})
        : data(scratch.path / "data"), config(config_for(data)), key(random_key()) {
        std::filesystem::create_directories(data);
        if (migrations) {
            auto conn = open(true);
            storage::run_migrations(*conn, storage::embedded_migrations().first(*migrations));
        } else {
            storage::testing::copy_migrated_template(config.database_path);
        }
        write_bytes(config.instance_key_path, key);
        exec("INSERT INTO instance_metadata (singleton, key_fingerprint, created_at) VALUES (1, "
             "x'" +
             hex(storage::keys::fingerprint_of(key)) + "', 5)");
        if (secrets) {
            store_secrets();
        }
    }

    void store_secrets() {
        const auto sealing = key_of(key);
        const std::string id = account.to_string();
        exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) "
             "VALUES ('" +
             id + "', 'admin', 'x', 'admin', 1, 1)");
        const auto password_sealed = auth::seal_secret(
            sealing, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
            auth::seal_context(auth::subsonic_password_purpose, id));
        exec("INSERT INTO subsonic_credential (user_id, password_nonce, password_ciphertext, "
             "api_key_hash, created_at, updated_at) VALUES ('" +
             id + "', x'" + hex(password_sealed.nonce) + "', x'" + hex(password_sealed.ciphertext) +
             "', zeroblob(32), 1, 1)");
        const std::string link_id = link.to_string();
        const auto link_sealed = auth::seal_secret(
            sealing,
            {reinterpret_cast<const std::uint8_t*>(link_secret.data()), link_secret.size()},
            auth::seal_context(auth::scrobble_credential_purpose, link_id));
        exec("INSERT INTO scrobble_link (id, user_id, provider, status, credential_nonce, "
             "credential_ciphertext, created_at, updated_at) VALUES ('" +
             link_id + "', '" + id + "', 'maloja', 'unlinked', x'" + hex(link_sealed.nonce) +
             "', x'" + hex(link_sealed.ciphertext) + "', 1, 1)");
        exec("INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
             "state, next_attempt_at, created_at, updated_at) VALUES ('" +
             util::Uuid::v4().to_string() + "', '" + link_id +
             "', 1, 'T', '[\"A\"]', 'pending', 1, 1, 1)");
        exec("INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at) VALUES ('" +
             share.to_string() + "', '" + id + "', x'" +
             hex(services::shares::token_hash(services::shares::share_token(sealing, share))) +
             "', 1, 1)");
    }

    template <typename Bytes>
    static std::string hex(const Bytes& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (const auto byte : bytes) {
            out += digits[static_cast<std::uint8_t>(byte) >> 4];
            out += digits[static_cast<std::uint8_t>(byte) & 15];
        }
        return out;
    }

    // A connection as the server makes them (WAL, foreign keys, the collation).
    std::unique_ptr<storage::Connection> open(bool create = false) const {
        storage::PoolOptions options;
        options.path = config.database_path;
        options.create_if_missing = create;
        return storage::open_connection(options);
    }
    void exec(const std::string& sql) const { open()->exec(sql); }
    std::optional<std::string> text(const std::string& sql) const {
        return open()->prepare(sql).scalar_text();
    }
    std::int64_t integer(const std::string& sql) const {
        return open()->prepare(sql).scalar_int().value_or(-1);
    }
    // The fingerprint stored in the database, as hex.
    std::string stored_fingerprint() const {
        return text("SELECT hex(key_fingerprint) FROM instance_metadata").value_or("");
    }
    static std::string upper_hex(std::span<const std::uint8_t> bytes) {
        std::string out = hex(bytes);
        for (char& c : out) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return out;
    }
};

// The names in a folder, sorted; "name/" for folders.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tarnwick::testing
