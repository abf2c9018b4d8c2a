#include "cli/library.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "cli/args.hpp"
#include "cli/operator.hpp"
#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/scan/scanner.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/libraries/library_members.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/clock.hpp"
#include "util/os_error.hpp"
#include "util/service_error.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"

namespace tarnwick::cli {

namespace purge = tarnwick::library::lifecycle;

namespace {

constexpr std::int64_t missing_page = 200;
constexpr auto poll_interval = std::chrono::milliseconds(50);

constexpr const char* uploads_note =
    "Off until an operator says otherwise: upgrading a server must not turn a read-only "
    "installation into one that grows.";
constexpr const char* canvas_note =
    "Off until an operator says otherwise, and separate from the upload flag on purpose: a "
    "server that refuses to grow in audio may still take a few hundred kilobytes of video loop, "
    "which is the most common installation there is.";

// ---------------------------------------------------------------------------------------------
// Definitions and reading.

ArgDef library_id_arg() {
    return required("library_id").of_kind(ValueKind::Uuid);
}

// A subcommand with its arguments and the argument group named after its structure.
CommandDef subcommand_with(std::string name, std::string structure, std::vector<ArgDef> args) {
    CommandDef def = subcommand(std::move(name));
    for (auto& arg : args) {
        def.arg(std::move(arg));
    }
    structure_group(def, std::move(structure));
    return def;
}

CommandDef with_about(CommandDef def, std::string about, std::string_view note = {}) {
    describe(def, std::move(about), note);
    return def;
}

util::Uuid uuid_field(const Matches& matches, std::string_view name) {
    auto value = matches.uuid(name);
    if (!value) {
        throw ReadError("the following required argument was not provided: " + std::string(name));
    }
    return *value;
}

std::filesystem::path path_field(const Matches& matches, std::string_view name) {
    auto value = matches.path(name);
    if (!value) {
        throw ReadError("the following required argument was not provided: " + std::string(name));
    }
    return std::move(*value);
}

// ---------------------------------------------------------------------------------------------
// Shared steps of the commands.

// A service's refusal as the command says it, for the library named on the command line.
[[noreturn]] void refuse(const util::ServiceError& error, const util::Uuid& library_id) {
    throw describe_service_error(error, library_id);
}

storage::rows::AccountRow find_account(const storage::Database& db, std::string_view username) {
    auto account = storage::accounts::find_by_username(db, username);
    if (!account) {
        throw util::StartError("account not found: " + std::string(username));
    }
    return std::move(*account);
}

// The path as text for the edit service: bytes that are not UTF-8 read as U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    return util::to_valid_utf8(path.native());
}

// Reads the scan job with `query` (its one parameter set by `bind`) every 50 ms until it ends;
// nothing but the end is printed. Answers the finished row; "failed" is thrown with `failed`
// before its message, no row with `disappeared`. With the process's `scanner`, an ended job is
// also waited for until the scanner lets its library go: the record says it ended a moment
// before, and the next command in this process would find the library still busy.
template <class Bind>
storage::rows::ScanJobRecord follow_scan(const storage::Database& db,
                                         const tarnwick::library::scan::ScannerHandle* scanner,
                                         std::string_view query, Bind&& bind,
                                         std::string_view failed, std::string_view disappeared) {
    while (true) {
        std::optional<storage::rows::ScanJobRecord> job;
        {
            auto connection = db.acquire();
            auto stmt = connection->cached(query);
            bind(stmt);
            if (stmt.step()) {
                job = storage::rows::ScanJobRecord::from_row(stmt.row());
            }
            stmt.reset();
        }
        if (!job) {
            throw util::StartError(std::string(disappeared));
        }
        if (scanner != nullptr && (job->status == "failed" || job->status == "completed")) {
            scanner->wait_library_idle(job->library_id);
        }
        if (job->status == "failed") {
            throw util::StartError(std::string(failed) + job->message.value_or("unknown error"));
        }
        if (job->status == "completed") {
            return *job;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + poll_interval);
    }
}

// The library's root for `add`: an existing directory that is not itself a link, canonical and
// nameable as UTF-8.
std::filesystem::path registration_root(const std::filesystem::path& typed) {
    struct stat entry {};
    if (::lstat(typed.c_str(), &entry) != 0) {
        throw util::StartError("library path is unavailable: " + typed.string(),
                               {util::os_error_text(errno)});
    }
    if (S_ISLNK(entry.st_mode)) {
        throw util::StartError("library root cannot be a symbolic link");
    }
    if (!S_ISDIR(entry.st_mode)) {
        throw util::StartError("library path must be a directory");
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(typed, error);
    if (error) {
        throw util::StartError(util::os_error_text(error.value()));
    }
    // Stored with replacement characters, the root would name no folder at all.
    if (!util::is_valid_utf8(canonical.native())) {
        throw util::StartError("library path is not valid UTF-8: " + typed.string());
    }
    return canonical;
}

// ---------------------------------------------------------------------------------------------
// The commands.

void add_library(const AddLibraryArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::Database& db = *state.db;
    require_data_folder(state);
    const storage::rows::AccountRow owner = find_account(db, args.owner);
    const std::filesystem::path root = registration_root(args.path);
    if (args.visibility != "private" && args.visibility != "shared") {
        throw util::StartError("visibility must be private or shared");
    }
    const storage::rows::LibraryVisibility visibility =
        storage::rows::parse_library_visibility(args.visibility);
    const std::int64_t now = util::now_millis();
    const storage::rows::LibraryRoot library{util::Uuid::v4(), std::string(util::trim(args.name)),
                                             root};
    try {
        tarnwick::library::lifecycle::register_library(db, library, owner.id, visibility, now);
    } catch (const storage::Error& error) {
        throw util::StartError::with_context("register library", error);
    }
    state.scanner->libraries_changed();
    out << fmt::format("Registered library {} ({})\n", args.name, library.id.to_string())
        << std::flush;
    const util::Uuid scan_id =
        tarnwick::library::scan::queue_scan(*state.scanner, library, "library_added", owner.id);
    // Joined to the owner's membership: a library deleted meanwhile ends the wait.
    const auto job = follow_scan(
        db, state.scanner.get(),
        "SELECT j.* FROM scan_job j JOIN library_member m ON m.library_id = j.library_id WHERE "
        "j.id = ? AND m.user_id = ?",
        [&](storage::Statement& stmt) {
            stmt.bind(1, scan_id.to_string()).bind(2, owner.id.to_string());
        },
        "initial scan failed: ", "new library scan disappeared");
    out << fmt::format("Initial scan complete: {} added, {} errors\n", job.added, job.errors)
        << std::flush;
}

void set_member(const SetMemberArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::Database& db = *state.db;
    const storage::rows::AccountRow actor = require_admin(db, args.actor);
    const storage::rows::AccountRow account = find_account(db, args.username);
    if (args.role != "owner" && args.role != "manager" && args.role != "listener") {
        throw util::StartError("library role must be owner, manager or listener");
    }
    if (args.role == "owner") {
        throw util::StartError("library ownership cannot be transferred with set-member");
    }
    const std::int64_t now = util::now_millis();
    bool written = false;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        // The owner's own row keeps its role: `library.owner_user_id` still names the account,
        // and a manager or listener row could then be removed.
        written = storage::libraries::set_member(*tx, actor.id, args.library_id, account.id,
                                                 args.role, now, true);
        tx.commit();
    }
    if (!written) {
        throw util::StartError("library ownership cannot be transferred with set-member");
    }
    out << fmt::format("Updated member {} on {}\n", args.username, args.library_id.to_string());
}

void remove_member(const RemoveMemberArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::Database& db = *state.db;
    const storage::rows::AccountRow actor = require_admin(db, args.actor);
    const storage::rows::AccountRow account = find_account(db, args.username);
    const std::int64_t now = util::now_millis();
    bool removed = false;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        removed =
            storage::libraries::remove_member(*tx, actor.id, args.library_id, account.id, now);
        tx.commit();
    }
    if (!removed) {
        throw util::StartError("membership not found or library owner cannot be removed");
    }
    out << fmt::format("Removed member {} from {}\n", args.username, args.library_id.to_string());
}

void set_uploads(const SetUploadsArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::Database& db = *state.db;
    const storage::rows::AccountRow actor = require_admin(db, args.actor);
    const std::int64_t now = util::now_millis();
    storage::libraries::FlagChange change = storage::libraries::FlagChange::NoSuchLibrary;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        change = storage::libraries::set_accepts_uploads(*tx, actor.id, args.library_id,
                                                         args.accept, now);
        tx.commit();
    }
    if (change == storage::libraries::FlagChange::NoSuchLibrary) {
        throw util::StartError("library not found: " + args.library_id.to_string());
    }
    out << fmt::format("Library {} {} uploads\n", args.library_id.to_string(),
                       args.accept ? "accepts" : "refuses");
}

void set_canvas(const SetCanvasArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::Database& db = *state.db;
    const storage::rows::AccountRow actor = require_admin(db, args.actor);
    const std::int64_t now = util::now_millis();
    bool found = false;
    {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        found = tx->cached("UPDATE library SET accepts_canvas=? WHERE id=?")
                    .bind(1, args.accept ? 1 : 0)
                    .bind(2, args.library_id.to_string())
                    .run() == 1;
        if (found) {
            storage::audit::insert_audit_event(*tx,
                                               {actor.id,
                                                args.accept ? storage::audit::library_canvas_opened
                                                            : storage::audit::library_canvas_closed,
                                                args.library_id, now});
        }
        tx.commit();
    }
    if (!found) {
        throw util::StartError("library not found: " + args.library_id.to_string());
    }
    out << fmt::format("Library {} {} canvases\n", args.library_id.to_string(),
                       args.accept ? "accepts" : "refuses");
}

// The edit with one member of the update filled; a refusal as the command says it.
tarnwick::library::lifecycle::LibraryUpdated
edit(const state::AppState& state, const storage::rows::AccountRow& actor,
     const util::Uuid& library_id, const tarnwick::library::lifecycle::LibraryUpdate& update) {
    try {
        return tarnwick::library::lifecycle::edit_library(state, actor.id, library_id, update,
                                                          true);
    } catch (const util::ServiceError& error) {
        refuse(error, library_id);
    }
}

void rename_library(const RenameLibraryArgs& args, const state::AppState& state,
                    std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    edit(state, actor, args.library_id, {.name = args.name});
    out << fmt::format("Library {} is now named {}\n", args.library_id.to_string(),
                       util::trim(args.name));
}

void set_path(const SetPathArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    require_data_folder(state);
    tarnwick::library::lifecycle::LibraryUpdated updated;
    try {
        updated = tarnwick::library::lifecycle::edit_library(state, actor.id, args.library_id,
                                                             {.path = path_text(args.path)}, true);
    } catch (const util::ServiceError& error) {
        if (error.kind() == util::ServiceError::Kind::Invalid) {
            throw util::StartError(
                "library path must be an existing directory and not a symbolic link: " +
                args.path.string());
        }
        refuse(error, args.library_id);
    }
    if (!updated.scan_id) {
        out << fmt::format("Library {} already has that path\n", args.library_id.to_string());
        return;
    }
    out << fmt::format("Library {} moved; scanning it\n", args.library_id.to_string())
        << std::flush;
    wait_for_scan(*state.db, *updated.scan_id, out, state.scanner.get());
}

void set_links(const SetLinksArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    require_data_folder(state);
    const auto updated = edit(state, actor, args.library_id, {.follow_links = args.follow});
    out << fmt::format("Library {} {} symbolic links\n", args.library_id.to_string(),
                       args.follow ? "follows" : "does not follow")
        << std::flush;
    if (updated.scan_id) {
        wait_for_scan(*state.db, *updated.scan_id, out, state.scanner.get());
    }
}

void set_watch(const SetWatchArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    edit(state, actor, args.library_id, {.watch = args.watch});
    out << fmt::format("Library {} is {}\n", args.library_id.to_string(),
                       args.watch ? "watched for changes" : "left to the periodic scan");
}

void delete_library(const DeleteLibraryArgs& args, const state::AppState& state,
                    std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    tarnwick::library::lifecycle::LibraryDeleted deleted;
    try {
        deleted = tarnwick::library::lifecycle::delete_library(state, actor.id, args.library_id,
                                                               args.confirm, true);
    } catch (const util::ServiceError& error) {
        if (error.kind() == util::ServiceError::Kind::Invalid) {
            throw util::StartError(
                "--confirm must be the library's current name; nothing was deleted");
        }
        refuse(error, args.library_id);
    }
    out << fmt::format("Deleted library {}: {} tracks, {} albums, {} artists removed from the "
                       "catalogue; no file was touched\n",
                       args.library_id.to_string(), deleted.tracks, deleted.albums,
                       deleted.artists);
}

void list_unavailable(const UnavailableArgs& args, const state::AppState& state,
                      std::ostream& out) {
    const storage::Database& db = *state.db;
    const storage::rows::AccountRow actor = require_admin(db, args.actor);
    for (std::int64_t offset = 0;; offset += missing_page) {
        tarnwick::library::lifecycle::UnavailableTracks page;
        try {
            auto connection = db.acquire();
            tarnwick::library::lifecycle::library_standing(*connection, args.library_id, actor.id,
                                                           true);
            page = tarnwick::library::lifecycle::list_missing_tracks(
                *connection, args.library_id, false, 0, missing_page, offset);
        } catch (const util::ServiceError& error) {
            refuse(error, args.library_id);
        }
        std::string lines;
        if (offset == 0) {
            lines += fmt::format("{} missing track(s)\n", page.total);
        }
        for (const auto& track : page.tracks) {
            lines += fmt::format("{}\t{}\t{} playlist entries, {} favourites, {} plays\n",
                                 track.id.to_string(), track.relative_path, track.playlist_entries,
                                 track.favorites, track.plays);
        }
        out << lines << std::flush;
        if (static_cast<std::int64_t>(page.tracks.size()) < missing_page) {
            return;
        }
    }
}

purge::PurgeSelection selection_of(const PurgeArgs& args, std::string_view verb) {
    if (args.all) {
        return purge::PurgeSelection::all();
    }
    if (args.track_id.empty()) {
        throw util::StartError(
            fmt::format("name the tracks to {} with --track-id, or pass --all", verb));
    }
    return purge::PurgeSelection::listed(args.track_id);
}

void purge_missing(const PurgeArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    const auto selection = selection_of(args, "purge");
    purge::PurgeOutcome outcome;
    try {
        outcome = purge::purge_tracks(state, actor.id, true, args.library_id, selection,
                                      state.services->purge_grace);
    } catch (const util::ServiceError& error) {
        refuse(error, args.library_id);
    }
    if (outcome.restorable_until) {
        out << fmt::format("Purged {} missing track(s); restorable until {} (epoch ms) with "
                           "`library restore`\n",
                           outcome.purged, *outcome.restorable_until);
    } else {
        out << fmt::format("Purged {} missing track(s)\n", outcome.purged);
    }
}

void restore_purged(const PurgeArgs& args, const state::AppState& state, std::ostream& out) {
    const storage::rows::AccountRow actor = require_admin(*state.db, args.actor);
    const auto selection = selection_of(args, "restore");
    std::int64_t restored = 0;
    try {
        restored = purge::restore_tracks(state, actor.id, true, args.library_id, selection,
                                         state.services->purge_grace);
    } catch (const util::ServiceError& error) {
        refuse(error, args.library_id);
    }
    out << fmt::format("Restored {} purged track(s)\n", restored);
}

} // namespace

void define_library_group(CommandDef& group) {
    const auto actor = [] { return required("actor"); };
    group.subcommand(
        with_about(subcommand_with("add", "AddLibraryArgs",
                                   {required("owner"), required("name"),
                                    required("path").of_kind(ValueKind::Path),
                                    ArgDef::option("visibility", {}).with_default("private")}),
                   "Register a folder as a library of an owner and wait for its first scan",
                   "It scans in this process, so it refuses to run beside a server on the same "
                   "data folder."));
    group.subcommand(
        with_about(subcommand_with("set-member", "SetMemberArgs",
                                   {actor(), library_id_arg(), required("username"),
                                    ArgDef::option("role", {}).with_default("listener")}),
                   "Make an account a member of a library, or change its role there"));
    group.subcommand(with_about(subcommand_with("remove-member", "RemoveMemberArgs",
                                                {actor(), library_id_arg(), required("username")}),
                                "Take an account out of a library (never its owner)"));
    group.subcommand(
        with_about(subcommand_with("set-uploads", "SetUploadsArgs",
                                   {actor(), library_id_arg(), ArgDef::flag("accept", {})}),
                   "Whether a library will receive files at all", uploads_note));
    group.subcommand(with_about(
        subcommand_with("set-canvas", "SetCanvasArgs",
                        {actor(), library_id_arg(), ArgDef::flag("accept", {})}),
        "Whether a library's editors may attach canvases (short looping videos) to its tracks",
        canvas_note));
    group.subcommand(with_about(subcommand_with("rename", "RenameLibraryArgs",
                                                {actor(), library_id_arg(), required("name")}),
                                "Give a library a new name"));
    group.subcommand(with_about(
        subcommand_with("set-path", "SetPathArgs",
                        {actor(), library_id_arg(), required("path").of_kind(ValueKind::Path)}),
        "Point a library at a new root, then scan it",
        "Tracks are matched by their path relative to the root, so a tree moved intact keeps them "
        "all."));
    group.subcommand(
        with_about(subcommand_with("set-links", "SetLinksArgs",
                                   {actor(), library_id_arg(), ArgDef::flag("follow", {})}),
                   "Follow symbolic links whose target stays inside the library, "
                   "or stop following them, then scan it"));
    group.subcommand(with_about(
        subcommand_with("delete", "DeleteLibraryArgs",
                        {actor(), library_id_arg(),
                         required("confirm", "The library's current name, typed out: the deletion "
                                             "goes ahead only when it matches")}),
        "Remove a library from the catalogue; nothing is removed from the disk",
        "Every track, album and artist in it goes, with everything that hangs off them for every "
        "member."));
    group.subcommand(
        with_about(subcommand_with("unavailable", "UnavailableArgs", {actor(), library_id_arg()}),
                   "List the tracks whose file the scans can no longer find"));
    const auto purge_args = [&] {
        return std::vector<ArgDef>{
            actor(), library_id_arg(),
            ArgDef::flag("all", "Every missing track of the library").conflicts_with("track_id"),
            ArgDef::option("track_id", "One missing track; repeat for several")
                .of_kind(ValueKind::Uuid)
                .make_repeatable()};
    };
    group.subcommand(
        with_about(subcommand_with("purge", "PurgeArgs", purge_args()),
                   "Purge missing tracks from the catalogue",
                   "They are out of sight at once, and removed for good once the grace window "
                   "(`TARNWICK_PURGE_GRACE_HOURS`) has passed, or at once when it is zero."));
    group.subcommand(with_about(subcommand_with("restore", "PurgeArgs", purge_args()),
                                "Take a purge back, for tracks still within the grace window"));
    group.subcommand(with_about(
        subcommand_with(
            "set-watch", "SetWatchArgs",
            {actor(), library_id_arg(),
             required("watch",
                      "`true` to watch, `false` to leave the library to the periodic scan")}),
        "Watch the library for changes, or stop watching it"));
}

LibraryCommand read_library_command(std::string_view sub_name, const Matches& matches) {
    using L = LibrarySubcommand;
    const auto index = [](L kind) { return static_cast<std::size_t>(kind); };
    if (sub_name == "add") {
        AddLibraryArgs args;
        args.owner = field(matches, "owner");
        args.name = field(matches, "name");
        args.path = path_field(matches, "path");
        args.visibility = field(matches, "visibility");
        return LibraryCommand(std::in_place_index<index(L::Add)>, std::move(args));
    }
    if (sub_name == "set-member") {
        SetMemberArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                           field(matches, "username"), field(matches, "role")};
        return LibraryCommand(std::in_place_index<index(L::SetMember)>, std::move(args));
    }
    if (sub_name == "remove-member") {
        RemoveMemberArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                              field(matches, "username")};
        return LibraryCommand(std::in_place_index<index(L::RemoveMember)>, std::move(args));
    }
    if (sub_name == "set-uploads") {
        SetUploadsArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                            matches.flag("accept")};
        return LibraryCommand(std::in_place_index<index(L::SetUploads)>, std::move(args));
    }
    if (sub_name == "set-canvas") {
        SetCanvasArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                           matches.flag("accept")};
        return LibraryCommand(std::in_place_index<index(L::SetCanvas)>, std::move(args));
    }
    if (sub_name == "rename") {
        RenameLibraryArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                               field(matches, "name")};
        return LibraryCommand(std::in_place_index<index(L::Rename)>, std::move(args));
    }
    if (sub_name == "set-path") {
        SetPathArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                         path_field(matches, "path")};
        return LibraryCommand(std::in_place_index<index(L::SetPath)>, std::move(args));
    }
    if (sub_name == "set-links") {
        SetLinksArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                          matches.flag("follow")};
        return LibraryCommand(std::in_place_index<index(L::SetLinks)>, std::move(args));
    }
    if (sub_name == "delete") {
        DeleteLibraryArgs args{field(matches, "actor"), uuid_field(matches, "library_id"),
                               field(matches, "confirm")};
        return LibraryCommand(std::in_place_index<index(L::Delete)>, std::move(args));
    }
    if (sub_name == "unavailable") {
        UnavailableArgs args{field(matches, "actor"), uuid_field(matches, "library_id")};
        return LibraryCommand(std::in_place_index<index(L::Unavailable)>, std::move(args));
    }
    if (sub_name == "purge" || sub_name == "restore") {
        PurgeArgs args{
            field(matches, "actor"), uuid_field(matches, "library_id"), matches.flag("all"), {}};
        for (const auto& text : matches.all("track_id")) {
            const auto id = util::Uuid::parse_any(text);
            if (!id) {
                throw ReadError("invalid value '" + text + "' for '--track-id <TRACK_ID>'");
            }
            args.track_id.push_back(*id);
        }
        if (sub_name == "purge") {
            return LibraryCommand(std::in_place_index<index(L::Purge)>, std::move(args));
        }
        return LibraryCommand(std::in_place_index<index(L::Restore)>, std::move(args));
    }
    if (sub_name == "set-watch") {
        SetWatchArgs args{field(matches, "actor"), uuid_field(matches, "library_id"), false};
        const std::string watch = field(matches, "watch");
        if (watch != "true" && watch != "false") {
            throw ReadError("invalid value '" + watch +
                            "' for '--watch <WATCH>'\n  [possible values: true, false]");
        }
        args.watch = watch == "true";
        return LibraryCommand(std::in_place_index<index(L::SetWatch)>, std::move(args));
    }
    unknown_subcommand(sub_name);
}

bool scans_in_process(const LibraryCommand& command) {
    switch (subcommand_of(command)) {
    case LibrarySubcommand::Add:
    case LibrarySubcommand::SetPath:
    case LibrarySubcommand::SetLinks:
        return true;
    default:
        return false;
    }
}

void run_library(const LibraryCommand& command, const state::AppState& state, std::ostream& out) {
    using L = LibrarySubcommand;
    switch (subcommand_of(command)) {
    case L::Add:
        return add_library(std::get<0>(command), state, out);
    case L::SetMember:
        return set_member(std::get<1>(command), state, out);
    case L::RemoveMember:
        return remove_member(std::get<2>(command), state, out);
    case L::SetUploads:
        return set_uploads(std::get<3>(command), state, out);
    case L::SetCanvas:
        return set_canvas(std::get<4>(command), state, out);
    case L::Rename:
        return rename_library(std::get<5>(command), state, out);
    case L::SetPath:
        return set_path(std::get<6>(command), state, out);
    case L::SetLinks:
        return set_links(std::get<7>(command), state, out);
    case L::Delete:
        return delete_library(std::get<8>(command), state, out);
    case L::Unavailable:
        return list_unavailable(std::get<9>(command), state, out);
    case L::Purge:
        return purge_missing(std::get<10>(command), state, out);
    case L::Restore:
        return restore_purged(std::get<11>(command), state, out);
    case L::SetWatch:
        return set_watch(std::get<12>(command), state, out);
    }
}

void wait_for_scan(const storage::Database& db, const util::Uuid& scan_id, std::ostream& out,
                   const tarnwick::library::scan::ScannerHandle* scanner) {
    const auto job = follow_scan(
        db, scanner, "SELECT * FROM scan_job WHERE id = ?",
        [&](storage::Statement& stmt) { stmt.bind(1, scan_id.to_string()); },
        "scan failed: ", "the scan disappeared");
    out << fmt::format("Scan complete: {} added, {} updated, {} moved, {} missing, {} errors\n",
                       job.added, job.updated, job.moved, job.unavailable, job.errors)
        << std::flush;
}

} // namespace tarnwick::cli
