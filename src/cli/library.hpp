#pragma once

// The `library` group: an operator registers folders as libraries, manages their members,
// switches uploads, canvas loops, watching and link following, renames, moves or deletes a
// library, and lists, purges and restores its missing tracks, from the console. Every
// subcommand but `add` acts as the administrator named by `--actor`; the changes go through the
// services the JSON API uses. Output is plain text on standard output, one line per item, after
// the commit; a failure is thrown for the process entry to report.

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"
#include "state/app_state.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage {
class Database;
}

namespace tarnwick::cli {

struct AddLibraryArgs {
    std::string owner;
    std::string name;
    std::filesystem::path path;
    std::string visibility = "private";
};

struct SetMemberArgs {
    std::string actor;
    util::Uuid library_id;
    std::string username;
    std::string role = "listener";
};

struct RemoveMemberArgs {
    std::string actor;
    util::Uuid library_id;
    std::string username;
};

struct SetUploadsArgs {
    std::string actor;
    util::Uuid library_id;
    bool accept = false;
};

struct SetCanvasArgs {
    std::string actor;
    util::Uuid library_id;
    bool accept = false;
};

struct RenameLibraryArgs {
    std::string actor;
    util::Uuid library_id;
    std::string name;
};

struct SetPathArgs {
    std::string actor;
    util::Uuid library_id;
    std::filesystem::path path;
};

struct SetLinksArgs {
    std::string actor;
    util::Uuid library_id;
    bool follow = false;
};

struct SetWatchArgs {
    std::string actor;
    util::Uuid library_id;
    bool watch = false;
};

struct DeleteLibraryArgs {
    std::string actor;
    util::Uuid library_id;
    std::string confirm;
};

struct UnavailableArgs {
    std::string actor;
    util::Uuid library_id;
};

// `purge` and `restore` take the same arguments; the alternative tells them apart.
struct PurgeArgs {
    std::string actor;
    util::Uuid library_id;
    bool all = false;
    std::vector<util::Uuid> track_id; // in command-line order, duplicates kept
};

// The thirteen subcommands, in the order of the help listing; each alternative's index is its
// `LibrarySubcommand`.
enum class LibrarySubcommand : std::size_t {
    Add,
    SetMember,
    RemoveMember,
    SetUploads,
    SetCanvas,
    Rename,
    SetPath,
    SetLinks,
    Delete,
    Unavailable,
    Purge,
    Restore,
    SetWatch,
};
using LibraryCommand =
    std::variant<AddLibraryArgs, SetMemberArgs, RemoveMemberArgs, SetUploadsArgs, SetCanvasArgs,
                 RenameLibraryArgs, SetPathArgs, SetLinksArgs, DeleteLibraryArgs, UnavailableArgs,
                 PurgeArgs, PurgeArgs, SetWatchArgs>;

inline LibrarySubcommand subcommand_of(const LibraryCommand& command) {
    return static_cast<LibrarySubcommand>(command.index());
}

// Appends the thirteen subcommands with their options and texts to the group's command.
void define_library_group(CommandDef& group);

// The subcommand named `sub_name` read from its parse result. A field without a value is
// refused ("the following required argument was not provided: {field}"), a name that is none
// of the thirteen with "the subcommand '{}' wasn't recognized".
LibraryCommand read_library_command(std::string_view sub_name, const Matches& matches);

// Whether the subcommand scans in this process (`add`, `set-path`, `set-links`): those need the
// data folder to themselves, since only the process that holds it may close a scan it left
// running.
bool scans_in_process(const LibraryCommand& command);

// Runs one subcommand against the booted state; its lines go to `out` as they come. A failure
// is thrown (StartError with the command's message; the database's own error) after what was
// already printed.
void run_library(const LibraryCommand& command, const state::AppState& state, std::ostream& out);

// Follows the scan job until it ends: one read of its row, then a 50 ms sleep, again and again,
// with no time-out. "completed" prints "Scan complete: {} added, {} updated, {} moved, {}
// missing, {} errors"; "failed" fails with "scan failed: {}" (its message, "unknown error" when
// it has none); no row fails with "the scan disappeared". With the process's `scanner`, it
// returns only once that scanner has let the scan's library go.
void wait_for_scan(const storage::Database& db, const util::Uuid& scan_id, std::ostream& out,
                   const tarnwick::library::scan::ScannerHandle* scanner = nullptr);

} // namespace tarnwick::cli
