#pragma once

// Shared fixtures of the database tests: a temporary directory per test and quick handles.

#include "storage/database.hpp"
#include "storage/migrations.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::storage::testing {

// Removes the folders left by test processes that are gone: a death test's child process builds
// its fixture and dies on purpose, and a run stopped by hand ends before any clean-up. A folder
// whose process still runs (another build's tests, or a number the system gave again) is left.
inline void remove_folders_of_ended_processes(const std::filesystem::path& under) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(under, ignored)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("tw-db-")) {
            continue;
        }
        const auto end = name.find('-', 6);
        const std::string digits = name.substr(6, end == std::string::npos ? 0 : end - 6);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(digits));
        if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

class TempDir {
public:
    TempDir() {
        static const bool swept = [] {
            remove_folders_of_ended_processes(std::filesystem::temp_directory_path());
            return true;
        }();
        (void)swept;
        // Outside a test (suite set-up) there is no current test; name the folder by suite.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        std::string name = info != nullptr
                               ? std::string(info->test_suite_name()) + "-" + info->name()
                               : std::string(suite != nullptr ? suite->name() : "suite");
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        // Numbered as well: a test holding two folders (a catalogue and an artwork store) must not
        // have the second one's clean start wipe the first one's database.
        static std::atomic<unsigned> made{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tw-db-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline PoolOptions pool_options(const std::filesystem::path& file) {
    PoolOptions options;
    options.path = file;
    options.acquire_timeout = std::chrono::milliseconds(2000);
    return options;
}

inline Database open_database(const std::filesystem::path& file, std::size_t max_connections = 4) {
    auto options = pool_options(file);
    options.max_connections = max_connections;
    return Database(std::make_shared<Pool>(options));
}

// A database file with every migration applied, made once for every test process of this
// build: each ctest entry is a process of its own, and running the whole migration list was a
// third of a short in-process test's CPU. The file is named by the embedded migrations' checksums,
// so a build with another list makes its own; it is written under a name of the writer's own,
// closed (which folds the WAL in) and renamed into place, so a reader only ever finds a whole
// file, and racing writers each rename the same content.
inline const std::filesystem::path& migrated_template() {
    static const std::filesystem::path file = [] {
        std::string list;
        for (const auto& step : embedded_migrations()) {
            list.append(reinterpret_cast<const char*>(step.checksum.data()), step.checksum.size());
        }
        const Checksum digest = sha384(list);
        std::string name = "tw-migrated-";
        for (std::size_t i = 0; i < 12; ++i) {
            constexpr char digits[] = "0123456789abcdef";
            name += digits[digest[i] >> 4];
            name += digits[digest[i] & 0xf];
        }
        const auto path = std::filesystem::temp_directory_path() / (name + ".db");
        if (std::filesystem::exists(path)) {
            return path;
        }
        static std::atomic<unsigned> attempt{0};
        const auto work =
            std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(attempt++));
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        {
            Database db = open_database(work / "template.db");
            db.migrate();
        }
        if (std::filesystem::exists(work / "template.db-wal")) {
            ADD_FAILURE() << "the migrated template kept its WAL after closing";
        }
        std::filesystem::rename(work / "template.db", path);
        std::filesystem::remove_all(work);
        return path;
    }();
    return file;
}

// A copy of the migrated template at `file` (which must not exist yet).
inline void copy_migrated_template(const std::filesystem::path& file) {
    std::filesystem::copy_file(migrated_template(), file);
}

// A database file with every migration applied, its pool of `max_connections`: a new file is
// the template's copy, current as it is (the template was migrated by this build's list, foreign
// keys checked; checking a copy again would change nothing in it and cost a pool and connection
// of its own that read the whole schema, a large part of a short test's CPU); a file that is there
// already is migrated as it is.
inline Database migrated_database(const std::filesystem::path& file,
                                  std::size_t max_connections = 4) {
    if (!std::filesystem::exists(file)) {
        copy_migrated_template(file);
        return open_database(file, max_connections);
    }
    Database db = open_database(file, max_connections);
    db.migrate();
    return db;
}

// A direct connection for the runner, without waiting for the disk at every commit (tests only).
inline std::unique_ptr<Connection> quick_connection(const std::filesystem::path& file) {
    auto conn = std::make_unique<Connection>(file.string());
    conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF");
    return conn;
}

// The first `count` embedded steps (a database stopped before step count + 1).
inline std::span<const EmbeddedMigration> first_steps(std::size_t count) {
    return embedded_migrations().subspan(0, count);
}

// The message of the start error the action throws, or "(no error)".
inline std::string start_error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const util::StartError& error) {
        return error.message();
    }
    return "(no error)";
}

// Where a committed change can come from: this process (through `exec`) or another one (the
// sqlite3 shell on `file`, foreign keys on as the server has them, the script written to
// `script`). Tests of what the server remembers until the next commit run each change both ways.
struct Writer {
    const char* name;
    std::function<void(const std::string&)> commit;
};
inline std::vector<Writer> both_writers(std::function<void(const std::string&)> exec,
                                        const std::string& file, const std::string& script) {
    return {
        {"this process", std::move(exec)},
        {"another process",
         [file, script](const std::string& sql) {
             std::ofstream(script) << "PRAGMA foreign_keys = ON;\n" << sql << ";\n";
             ASSERT_EQ(std::system(("sqlite3 '" + file + "' < '" + script + "'").c_str()), 0);
         }},
    };
}

} // namespace tarnwick::storage::testing
