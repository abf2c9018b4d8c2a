#include "storage/keys/instance_key_store.hpp"

#include "storage/pool.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tarnwick::storage::keys {

namespace {

constexpr const char* kReadFingerprint =
    "SELECT key_fingerprint FROM instance_metadata WHERE singleton=1";

std::optional<std::vector<std::uint8_t>> read_row(storage::Connection& connection) {
    auto stmt = connection.prepare(kReadFingerprint);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return stmt.row().blob_bytes(0);
}

std::int64_t count(storage::Connection& connection, const char* sql) {
    return connection.prepare(sql).scalar_int().value_or(0);
}

constexpr std::string_view key_target = "tarnwick_server::storage::instance_key";
constexpr std::string_view pending_prefix = ".key-";
constexpr std::string_view pending_suffix = ".tmp";
// A key change leaves one such file; a folder holding more than this is not looked through
// further.
constexpr std::size_t max_pending_files = 32;
constexpr std::size_t key_size = 32;

// The file's bytes when it holds exactly a key; nothing when it is missing, longer or shorter.
std::optional<std::vector<std::uint8_t>> read_key_bytes(const std::filesystem::path& path) {
    try {
        const std::string bytes = core::read_whole_file(path, key_size);
        if (bytes.size() != key_size) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const core::IoError&) {
        return std::nullopt;
    }
}

bool is_fingerprint_of(std::span<const std::uint8_t> stored,
                       const std::optional<std::vector<std::uint8_t>>& key) {
    if (!key) {
        return false;
    }
    const auto digest = fingerprint_of(*key);
    return stored.size() == digest.size() &&
           CRYPTO_memcmp(stored.data(), digest.data(), digest.size()) == 0;
}

bool has_metadata_table(storage::Connection& connection) {
    return connection
        .prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'instance_metadata'")
        .step();
}

void flush_file(const std::filesystem::path& path) {
    const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        throw core::IoError(util::os_error_text(errno), errno);
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_fingerprint(storage::Connection& connection) {
    try {
        return read_row(connection);
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
    }
}

bool read_bound_fingerprint(const std::filesystem::path& database_file,
                            std::span<const std::uint8_t> expected) {
    try {
        // Read-only, like every look at a copy: the file is never changed by the question.
        storage::Connection connection(database_file.string(),
                                       {.create = false, .read_only = true});
        auto stored = read_row(connection);
        return stored &&
               std::equal(stored->begin(), stored->end(), expected.begin(), expected.end());
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
    }
}

SealedCounts count_sealed(storage::Connection& connection) {
    try {
        SealedCounts counts;
        counts.subsonic_credentials = count(connection, "SELECT COUNT(*) FROM subsonic_credential");
        counts.scrobble_links = count(connection, "SELECT COUNT(*) FROM scrobble_link");
        counts.queued_listens = count(connection, "SELECT COUNT(*) FROM scrobble_outbox");
        counts.shares = count(connection, "SELECT COUNT(*) FROM share");
        return counts;
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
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

std::vector<std::filesystem::path> pending_key_files(const std::filesystem::path& data_dir) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(data_dir, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.size() <= pending_prefix.size() + pending_suffix.size() ||
            !name.starts_with(pending_prefix) || !name.ends_with(pending_suffix)) {
            continue;
        }
        std::error_code kind_error;
        if (!entries->is_regular_file(kind_error) || entries->is_symlink(kind_error)) {
            continue;
        }
        found.push_back(entries->path());
        if (found.size() == max_pending_files) {
            break;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// Once the key file is the one the database is bound to, every temporary key file left is of a
// change that never reached its commit or whose rename is done: none holds a key anything
// needs. Removed in rounds, as each look sees a few dozen at most.
void remove_stale_key_files(const std::filesystem::path& data_dir) {
    std::uint64_t removed = 0;
    while (true) {
        const auto pending = pending_key_files(data_dir);
        std::size_t round = 0;
        for (const auto& path : pending) {
            std::error_code error;
            if (std::filesystem::remove(path, error)) {
                ++round;
            } else if (error) {
                util::log_warn(
                    key_target, "cannot remove a stale temporary key file",
                    {{"path", util::debug_value(path.string())}, {"error", error.message()}});
            }
        }
        removed += round;
        if (round == 0 || pending.size() < max_pending_files) {
            break;
        }
    }
    if (removed > 0) {
        try {
            core::sync_directory(data_dir);
        } catch (const std::exception&) {
            // The removals stand either way; one that does not last is done again next start.
        }
        util::log_info(key_target, "removed the temporary key files of interrupted key changes",
                       {{"count", removed}});
    }
}

} // namespace

std::optional<std::filesystem::path>
finish_interrupted_key_change(storage::Connection& connection,
                              const std::filesystem::path& data_dir,
                              const std::filesystem::path& key_path) {
    std::optional<std::vector<std::uint8_t>> stored;
    try {
        if (!has_metadata_table(connection)) {
            return std::nullopt; // a database no server has bound yet
        }
        stored = read_row(connection);
    } catch (const storage::Error& error) {
        throw util::StartError::wrap(error);
    }
    if (!stored) {
        return std::nullopt;
    }
    if (is_fingerprint_of(*stored, read_key_bytes(key_path))) {
        remove_stale_key_files(data_dir);
        return std::nullopt;
    }
    for (const std::filesystem::path& pending : pending_key_files(data_dir)) {
        if (!is_fingerprint_of(*stored, read_key_bytes(pending))) {
            continue;
        }
        try {
            flush_file(pending);
            if (std::rename(pending.c_str(), key_path.c_str()) != 0) {
                throw core::IoError(util::os_error_text(errno), errno);
            }
            const std::filesystem::path folder =
                key_path.has_parent_path() ? key_path.parent_path() : std::filesystem::path(".");
            core::sync_directory(folder);
        } catch (const std::exception& error) {
            throw util::StartError("the database is bound to the key in " + pending.string() +
                                       ", left there by an interrupted key change; move it onto " +
                                       key_path.string() + " to finish",
                                   {util::StartError::wrap(error).message()});
        }
        util::log_warn(key_target,
                       "finished an interrupted key change: the key the database is bound to "
                       "was moved from its temporary file onto the instance key",
                       {{"from", util::debug_value(pending.string())},
                        {"to", util::debug_value(key_path.string())}});
        remove_stale_key_files(data_dir);
        return pending;
    }
    return std::nullopt;
}

} // namespace tarnwick::storage::keys
