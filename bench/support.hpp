#pragma once

// What the benchmarks share: a scratch folder removed afterwards, a migrated database holding
// one account and one library (id 11111111-1111-4111-8111-111111111111) at a root, and the
// start of the generated catalogues: a database with the "bench" account's library; and the
// peak resident set.

#include "before_benchmarks.hpp"
#include "storage/database.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::bench {

struct BenchDir {
    std::filesystem::path path;
    explicit BenchDir(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The process's peak resident set so far, in MiB.
inline double peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline std::shared_ptr<storage::Database> library_database(const std::filesystem::path& file,
                                                           const std::filesystem::path& root) {
    storage::PoolOptions options;
    options.path = file;
    auto db = std::make_shared<storage::Database>(
        std::make_shared<storage::Pool>(options),
        config::PidSpec::parse("musicbrainz_albumid|albumartistid,album,albumversion,releasedate",
                               false),
        config::PidSpec::parse("musicbrainz_trackid|albumid,discnumber,tracknumber,title", true),
        config::PidSpec::parse("albumartistid", false));
    db->migrate();
    db->acquire()->exec(
        "INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-000000000001', 'ann', 'x', 'admin', 0, 0);"
        "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
        "updated_at) VALUES ('11111111-1111-4111-8111-111111111111', "
        "'00000000-0000-4000-8000-000000000001', 'Music', '" +
        root.string() + "', 'private', 0, 0);");
    return db;
}

// A migrated database of at most `connections` connections holding one account ("bench",
// e0000000-0000-4000-8000-000000000001) with its private library (f0000000-...-000000000001),
// then what `generate` adds; `generate` runs inside the same transaction and ends it ("COMMIT;").
inline std::shared_ptr<storage::Database> generated_database(const std::filesystem::path& file,
                                                             std::size_t connections,
                                                             std::string_view generate) {
    storage::PoolOptions options;
    options.path = file;
    options.max_connections = connections;
    auto db = std::make_shared<storage::Database>(std::make_shared<storage::Pool>(options));
    db->migrate();
    db->acquire()->exec(R"SQL(BEGIN;
INSERT INTO account (id, username, password_hash, role, disabled, created_at, updated_at)
  VALUES ('e0000000-0000-4000-8000-000000000001', 'bench', 'x', 'user', 0, 1, 1);
INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, updated_at)
  VALUES ('f0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
          'Library', '/music', 'private', 1, 1);
INSERT INTO library_member (library_id, user_id, role, created_at)
  VALUES ('f0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
          'owner', 1);
)SQL" + std::string(generate));
    return db;
}

} // namespace tarnwick::bench
