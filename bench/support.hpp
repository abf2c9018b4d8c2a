#pragma once

// What the benchmarks share: a scratch folder removed afterwards, and a migrated database
// holding one account and one library (id 11111111-1111-4111-8111-111111111111) at a root.

#include "storage/database.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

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

inline std::shared_ptr<database::Database> library_database(const std::filesystem::path& file,
                                                            const std::filesystem::path& root) {
    database::PoolOptions options;
    options.path = file;
    auto db = std::make_shared<database::Database>(
        std::make_shared<database::Pool>(options),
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

} // namespace tarnwick::bench
