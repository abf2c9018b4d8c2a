#include "storage/instance_key_store.hpp"

#include "storage/pool.hpp"
#include "util/start_error.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace tarnwick::keys {

namespace {

constexpr const char* kReadFingerprint =
    "SELECT key_fingerprint FROM instance_metadata WHERE singleton=1";

std::optional<std::vector<std::uint8_t>> read_row(database::Connection& connection) {
    auto stmt = connection.prepare(kReadFingerprint);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return stmt.row().blob_bytes(0);
}

std::int64_t count(database::Connection& connection, const char* sql) {
    return connection.prepare(sql).scalar_int().value_or(0);
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_fingerprint(database::Connection& connection) {
    try {
        return read_row(connection);
    } catch (const database::Error& error) {
        throw StartError::wrap(error);
    }
}

bool read_bound_fingerprint(const std::filesystem::path& database_file,
                            std::span<const std::uint8_t> expected) {
    try {
        // Read-only, like every look at a copy: the file is never changed by the question.
        database::Connection connection(database_file.string(),
                                        {.create = false, .read_only = true});
        auto stored = read_row(connection);
        return stored &&
               std::equal(stored->begin(), stored->end(), expected.begin(), expected.end());
    } catch (const database::Error& error) {
        throw StartError::wrap(error);
    }
}

SealedCounts count_sealed(database::Connection& connection) {
    try {
        SealedCounts counts;
        counts.subsonic_credentials = count(connection, "SELECT COUNT(*) FROM subsonic_credential");
        counts.scrobble_links = count(connection, "SELECT COUNT(*) FROM scrobble_link");
        counts.queued_listens = count(connection, "SELECT COUNT(*) FROM scrobble_outbox");
        counts.shares = count(connection, "SELECT COUNT(*) FROM share");
        return counts;
    } catch (const database::Error& error) {
        throw StartError::wrap(error);
    }
}

std::vector<std::uint8_t> fingerprint_of(std::span<const std::uint8_t> key_bytes) {
    std::vector<std::uint8_t> digest(32);
    unsigned int length = 0;
    if (EVP_Digest(key_bytes.data(), key_bytes.size(), digest.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

} // namespace tarnwick::keys
