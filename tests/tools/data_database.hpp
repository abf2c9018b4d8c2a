#pragma once

// The database of a data folder, opened as the server opens it: the identity rules come from the
// same variables (their defaults when unset), and the folder must already hold a database.

#include "config/pid_spec.hpp"
#include "storage/database.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace tarnwick::tools {

inline std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

inline std::shared_ptr<storage::Database>
open_data_database(const std::filesystem::path& data_dir) {
    storage::PoolOptions pool;
    pool.path = data_dir / "tarnwick.db";
    pool.create_if_missing = false;
    return std::make_shared<storage::Database>(
        std::make_shared<storage::Pool>(pool),
        config::PidSpec::parse(env_or("TARNWICK_PID_ALBUM",
                                      "musicbrainz_albumid|albumartistid,album,albumversion,"
                                      "releasedate"),
                               false),
        config::PidSpec::parse(env_or("TARNWICK_PID_TRACK",
                                      "musicbrainz_trackid|albumid,discnumber,tracknumber,title"),
                               true),
        config::PidSpec::parse(env_or("TARNWICK_PID_ARTIST", "albumartistid"), false));
}

} // namespace tarnwick::tools
