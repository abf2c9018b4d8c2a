#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace tarnwick::app {

// The advisory lock on "server.lock" in the data directory, in two parts. One server per folder:
// `serving` holds the server part exclusively from before the database opens until the process
// ends, and a second server refuses to start. Every process that boots on the folder holds the
// boot part shared; the commands that replace the database or the key under everyone's feet
// (restore, key rotate and adopt) take both parts exclusively and refuse while anyone holds
// either. A command that boots also tries the server part without waiting: holding it, it has
// the folder to itself (no server starts until it ends) and boots as a stopped run's repair;
// without it, a server or another command is there and it boots beside them, touching none of
// their live state.
class DataDirLock {
public:
    static constexpr std::string_view file_name = "server.lock";

    // For `serve`. Throws StartError naming the folder when another server (or a restore or key
    // change) holds it, or when the lock file cannot be opened.
    static std::shared_ptr<DataDirLock> serving(const std::filesystem::path& data_dir);
    // For commands that boot beside a server: the boot part shared, waiting for a restore or key
    // change to finish. Throws StartError.
    static std::shared_ptr<DataDirLock> shared(const std::filesystem::path& data_dir);
    // For a command that boots: the boot part shared (waiting as `shared` does), then the server
    // part exclusively when nobody holds it, without waiting. Throws StartError.
    struct CommandLock {
        std::shared_ptr<DataDirLock> lock;
        bool owns_data_folder = false; // the server part was free and is held now
    };
    static CommandLock for_command(const std::filesystem::path& data_dir);
    // For restore and the key commands: both parts exclusively without waiting; nothing while
    // another process holds any part. Throws StartError when the lock file cannot be opened.
    static std::shared_ptr<DataDirLock> try_exclusive(const std::filesystem::path& data_dir);
    // `try_exclusive` for the command named `command`: throws StartError "{command} cannot run
    // while a Tarnwick Server or another command uses the data folder {}; stop it first" when
    // another process holds any part.
    static std::shared_ptr<DataDirLock> for_maintenance(const std::filesystem::path& data_dir,
                                                        std::string_view command);

    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

private:
    explicit DataDirLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace tarnwick::app
