// The `library` group: its subcommands, options and texts, the value kinds the parser refuses,
// and each command over a real database with a scanner of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "cli/library.hpp"
#include "config/config.hpp"
#include "library/lifecycle/lifecycle_support.hpp"
#include "util/start_error.hpp"

namespace tarnwick::cli {
namespace {

using util::Uuid;

std::vector<const char*> argv_of(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tarnwick-server"};
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    return argv;
}

// "parsed", or the exit status and the text of a parse that ended early.
std::string parse_outcome(const std::vector<std::string>& args) {
    const auto argv = argv_of(args);
    try {
        const auto cli = parse_args(static_cast<int>(argv.size()), argv.data());
        if (cli.command && cli.command->is(CommandKind::Library)) {
            read_library_command(cli.command->sub_name, cli.command->sub_matches);
        }
    } catch (const ParseExit& exit) {
        return std::to_string(exit.status()) + " " + exit.text();
    }
    return "parsed";
}

LibraryCommand read(const std::vector<std::string>& args) {
    const auto argv = argv_of(args);
    const auto cli = parse_args(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(cli.command && cli.command->is(CommandKind::Library));
    return read_library_command(cli.command->sub_name, cli.command->sub_matches);
}

constexpr const char* id_text = "6f1c1a4e-58e1-4a43-9f5f-0a8d43ef59b1";

TEST(LibraryCliArgs, ValueKindsAreRefusedAsUsageErrors) {
    const std::string lib = id_text;
    struct Case {
        std::vector<std::string> args;
        const char* expected; // the start of the outcome
    };
    const std::vector<Case> cases{
        {{"library", "rename", "--actor", "a", "--library-id", "xyz", "--name", "n"}, "2 "},
        {{"library", "set-watch", "--actor", "a", "--library-id", lib, "--watch", "yes"}, "2 "},
        {{"library", "set-watch", "--actor", "a", "--library-id", lib, "--watch", "TRUE"}, "2 "},
        {{"library", "set-watch", "--actor", "a", "--library-id", lib}, "2 "},
        {{"library", "set-uploads", "--actor", "a", "--library-id", lib, "--accept=false"}, "2 "},
        {{"library", "purge", "--actor", "a", "--library-id", lib, "--all", "--track-id", lib},
         "2 "},
        {{"library", "purge", "--actor", "a", "--library-id", lib, "--track-id", "nope"}, "2 "},
        {{"library", "delete", "--actor", "a", "--library-id", lib}, "2 "},
        {{"library", "set-path", "--actor", "a", "--library-id", lib, "--path", ""}, "2 "},
        {{"library", "add", "--owner", "o", "--name", "n", "--path", ""}, "2 "},
        {{"library", "set-member", "--actor", "a", "--library-id", lib, "--username", "u"},
         "parsed"},
        {{"library", "purge", "--actor", "a", "--library-id", lib}, "parsed"},
        {{"library", "set-watch", "--actor", "a", "--library-id", lib, "--watch", "false"},
         "parsed"},
    };
    for (const auto& c : cases) {
        const std::string outcome = parse_outcome(c.args);
        EXPECT_EQ(outcome.rfind(c.expected, 0), 0u) << c.args[1] << " " << c.args.back() << "\n"
                                                    << outcome;
    }
}

TEST(LibraryCliArgs, ReadersFillTheStructures) {
    const std::string lib = id_text;
    const auto member = std::get<1>(
        read({"library", "set-member", "--actor", "a", "--library-id", lib, "--username", "u"}));
    EXPECT_EQ(member.role, "listener");
    EXPECT_EQ(member.library_id.to_string(), lib);
    const auto add = read({"library", "add", "--owner", "o", "--name", " n ", "--path", "rel"});
    EXPECT_EQ(subcommand_of(add), LibrarySubcommand::Add);
    EXPECT_EQ(std::get<0>(add).visibility, "private");
    EXPECT_EQ(std::get<0>(add).name, " n ");
    EXPECT_EQ(std::get<0>(add).path, std::filesystem::path("rel"));

    const std::string other = "0b7f5a52-2a4d-4b0c-8e0b-6bfa2f0e1c11";
    for (const char* sub : {"purge", "restore"}) {
        const auto command = read({"library", sub, "--actor", "a", "--library-id", lib,
                                   "--track-id", other, "--track-id", other});
        EXPECT_EQ(subcommand_of(command), std::string(sub) == "purge" ? LibrarySubcommand::Purge
                                                                      : LibrarySubcommand::Restore);
        const PurgeArgs& args =
            command.index() == 10 ? std::get<10>(command) : std::get<11>(command);
        EXPECT_FALSE(args.all);
        ASSERT_EQ(args.track_id.size(), 2u);
        EXPECT_EQ(args.track_id[1].to_string(), other);
    }
    const auto watch =
        read({"library", "set-watch", "--actor", "a", "--library-id", lib, "--watch", "true"});
    EXPECT_TRUE(std::get<12>(watch).watch);
    const auto links = read({"library", "set-links", "--actor", "a", "--library-id", lib});
    EXPECT_FALSE(std::get<7>(links).follow);
    EXPECT_TRUE(scans_in_process(links));
    EXPECT_FALSE(scans_in_process(watch));
}

TEST(LibraryCliArgs, HelpListsTheThirteenInOrderWithTheirTexts) {
    const std::string help = parse_outcome({"library", "--help"});
    std::size_t at = 0;
    for (const char* name :
         {"add", "set-member", "remove-member", "set-uploads", "set-canvas", "rename", "set-path",
          "set-links", "delete", "unavailable", "purge", "restore", "set-watch", "help"}) {
        const auto found = help.find("\n  " + std::string(name) + " ", at);
        const auto alone = help.find("\n  " + std::string(name) + "\n", at);
        const auto next = std::min(found, alone);
        ASSERT_NE(next, std::string::npos) << name << "\n" << help;
        at = next + 1;
    }
    EXPECT_NE(help.find("  add            Register a folder as a library of an owner"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("  set-member     Make an account a member of a library"),
              std::string::npos)
        << help;

    const std::string canvas = parse_outcome({"library", "set-canvas", "--help"});
    EXPECT_NE(canvas.find("Off until an operator says otherwise, and separate from the upload "
                          "flag on purpose: a server that refuses to grow in audio may still "
                          "take a few hundred kilobytes of video loop, which is the most common "
                          "installation there is"),
              std::string::npos)
        << canvas;
    const std::string uploads = parse_outcome({"library", "set-uploads", "--help"});
    EXPECT_NE(uploads.find("Whether a library will receive files at all.\n\nOff until an "
                           "operator says otherwise: upgrading a server must not turn a "
                           "read-only installation into one that grows."),
              std::string::npos)
        << uploads;
    const std::string watch = parse_outcome({"library", "set-watch", "--help"});
    EXPECT_NE(watch.find("`true` to watch, `false` to leave the library to the periodic scan"),
              std::string::npos)
        << watch;
    const std::string purge = parse_outcome({"library", "purge", "--help"});
    for (const char* text :
         {"Every missing track of the library", "One missing track; repeat for several",
          "--track-id <TRACK_ID>", "(`TARNWICK_PURGE_GRACE_HOURS`)"}) {
        EXPECT_NE(purge.find(text), std::string::npos) << text << "\n" << purge;
    }
}

// The commands over the lifecycle fixture: "root" is an administrator, "ann" owns library
// "One", whose root is made a real folder here.
class LibraryCommands : public lifecycle_test::LifecycleTest {
protected:
    LibraryCommands() {
        std::filesystem::create_directories(folder() / "music-one");
        root_ = std::filesystem::canonical(folder() / "music-one");
        cat_.exec("UPDATE library SET root_path = ? WHERE id = ?",
                  {root_.string(), library_.to_string()});
        state_.owns_data_folder = true;
    }

    // The command's standard output, then its failure's message (with its causes) after "! ".
    std::string run(const LibraryCommand& command) {
        std::ostringstream out;
        try {
            run_library(command, state_, out);
        } catch (const util::StartError& e) {
            std::string text = out.str() + "! " + e.message();
            for (const auto& cause : e.causes()) {
                text += " | " + cause;
            }
            return text;
        } catch (const std::exception& e) {
            return out.str() + "! " + e.what();
        }
        return out.str();
    }

    template <LibrarySubcommand Sub, class Args>
    std::string run_as(Args args) {
        return run(
            LibraryCommand(std::in_place_index<static_cast<std::size_t>(Sub)>, std::move(args)));
    }

    std::int64_t audits(std::string_view kind) {
        return count("SELECT COUNT(*) FROM audit_event WHERE kind = ?", {std::string(kind)});
    }

    std::string lib() const { return library_.to_string(); }

    std::filesystem::path root_;
};

TEST_F(LibraryCommands, AddRegistersTheFolderAndWaitsForItsFirstScan) {
    const auto music = folder() / "jazz";
    std::filesystem::create_directories(music);
    const std::string out = run_as<LibrarySubcommand::Add>(
        AddLibraryArgs{"ANN", "  Jazz ", music / "." / "", "shared"});
    ASSERT_EQ(out.rfind("Registered library   Jazz  (", 0), 0u) << out;
    EXPECT_NE(out.find(")\nInitial scan complete: 0 added, 0 errors\n"), std::string::npos) << out;
    const auto id = text("SELECT id FROM library WHERE name = 'Jazz'");
    ASSERT_TRUE(id);
    EXPECT_NE(out.find(*id), std::string::npos);
    EXPECT_EQ(text("SELECT root_path FROM library WHERE id = ?", {id}),
              std::filesystem::canonical(music).string());
    EXPECT_EQ(text("SELECT visibility FROM library WHERE id = ?", {id}), "shared");
    EXPECT_EQ(text("SELECT role FROM library_member WHERE library_id = ? AND user_id = ?",
                   {id, owner_.to_string()}),
              "owner");
    EXPECT_EQ(text("SELECT actor_user_id FROM audit_event WHERE kind = 'library.created' AND "
                   "subject_id = ?",
                   {id}),
              owner_.to_string());
    EXPECT_EQ(text("SELECT trigger || ' ' || status || ' ' || requested_by FROM scan_job WHERE "
                   "library_id = ?",
                   {id}),
              "library_added completed " + owner_.to_string());
}

TEST_F(LibraryCommands, AddRefusesBeforeWritingAnything) {
    const auto music = folder() / "jazz";
    std::filesystem::create_directories(music);
    std::ofstream(folder() / "file.txt") << "x";
    std::filesystem::create_directory_symlink(music, folder() / "link");
    const std::string missing = (folder() / "nowhere").string();
    const std::string relative =
        std::filesystem::relative(root_, std::filesystem::current_path()).string();
    struct Case {
        AddLibraryArgs args;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"nobody", "J", music, "shared"}, "! account not found: nobody"},
        {{"ann", "J", missing, "private"},
         "! library path is unavailable: " + missing + " | No such file or directory (os error 2)"},
        {{"ann", "J", folder() / "link", "private"}, "! library root cannot be a symbolic link"},
        {{"ann", "J", folder() / "file.txt", "private"}, "! library path must be a directory"},
        {{"ann", "J", music, "Shared"}, "! visibility must be private or shared"},
        {{"ann", "J", music, "public"}, "! visibility must be private or shared"},
        {{"ann", "   ", music, "private"}, "! register library | CHECK constraint failed"},
        {{"ann", "Again", relative, "private"},
         "! register library | UNIQUE constraint failed: library.root_path"},
    };
    for (const auto& c : cases) {
        const std::string out = run_as<LibrarySubcommand::Add>(c.args);
        EXPECT_EQ(out.rfind(c.expected, 0), 0u) << out;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 0);
    EXPECT_EQ(audits("library.created"), 0);
}

TEST_F(LibraryCommands, ScanningCommandsNeedTheDataFolderToThemselves) {
    auto config = std::make_shared<config::Config>();
    config->database_path = cat_.file();
    state_.config = config;
    state_.owns_data_folder = false;
    const std::string refused = "! " + cat_.file().string() +
                                " is open in another process; stop the server before "
                                "running this";
    const auto music = folder() / "jazz";
    std::filesystem::create_directories(music);
    EXPECT_EQ(run_as<LibrarySubcommand::Add>(AddLibraryArgs{"ann", "Jazz", music, "private"}),
              refused);
    EXPECT_EQ(run_as<LibrarySubcommand::SetPath>(SetPathArgs{"root", library_, music}), refused);
    EXPECT_EQ(run_as<LibrarySubcommand::SetLinks>(SetLinksArgs{"root", library_, true}), refused);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 0);
    EXPECT_EQ(text("SELECT root_path || follow_links FROM library"), root_.string() + "0");
    // The other ten run beside a server.
    EXPECT_EQ(run_as<LibrarySubcommand::SetWatch>(SetWatchArgs{"root", library_, false}),
              "Library " + lib() + " is left to the periodic scan\n");
    EXPECT_EQ(run_as<LibrarySubcommand::Rename>(RenameLibraryArgs{"root", library_, "Two"}),
              "Library " + lib() + " is now named Two\n");
}

TEST_F(LibraryCommands, MembersAreSetAndRemovedButNeverTheOwner) {
    const Uuid bob = cat_.account("bob");
    cat_.account("carl");
    const auto member = [&](std::string user, std::string role) {
        return run_as<LibrarySubcommand::SetMember>(
            SetMemberArgs{"root", library_, std::move(user), std::move(role)});
    };
    EXPECT_EQ(member("BOB", "listener"), "Updated member BOB on " + lib() + "\n");
    cat_.exec("UPDATE library_member SET created_at = 7 WHERE user_id = ?", {bob.to_string()});
    EXPECT_EQ(member("bob", "manager"), "Updated member bob on " + lib() + "\n");
    EXPECT_EQ(text("SELECT role || ' ' || created_at FROM library_member WHERE user_id = ?",
                   {bob.to_string()}),
              "manager 7");
    EXPECT_EQ(audits("library.member_set"), 2);

    EXPECT_EQ(member("ann", "manager"),
              "! library ownership cannot be transferred with set-member");
    EXPECT_EQ(member("bob", "owner"), "! library ownership cannot be transferred with set-member");
    EXPECT_EQ(member("bob", "Manager"), "! library role must be owner, manager or listener");
    EXPECT_EQ(member("nobody", "listener"), "! account not found: nobody");
    EXPECT_EQ(text("SELECT role FROM library_member WHERE user_id = ?", {owner_.to_string()}),
              "owner");
    EXPECT_EQ(audits("library.member_set"), 2);
    const std::string gone =
        run_as<LibrarySubcommand::SetMember>(SetMemberArgs{"root", Uuid::v4(), "bob", "listener"});
    EXPECT_EQ(gone, "! FOREIGN KEY constraint failed");
    EXPECT_EQ(
        run_as<LibrarySubcommand::SetMember>(SetMemberArgs{"bob", library_, "bob", "listener"}),
        "! account is not an active administrator: bob");

    const auto remove = [&](std::string user) {
        return run_as<LibrarySubcommand::RemoveMember>(
            RemoveMemberArgs{"root", library_, std::move(user)});
    };
    const std::string refused = "! membership not found or library owner cannot be removed";
    EXPECT_EQ(remove("ann"), refused);
    EXPECT_EQ(remove("carl"), refused);
    EXPECT_EQ(audits("library.member_removed"), 0);
    EXPECT_EQ(remove("Bob"), "Removed member Bob from " + lib() + "\n");
    EXPECT_EQ(remove("bob"), refused);
    EXPECT_EQ(audits("library.member_removed"), 1);
}

TEST_F(LibraryCommands, SwitchesAuditAsEachSays) {
    const auto uploads = [&](bool accept, Uuid library) {
        return run_as<LibrarySubcommand::SetUploads>(SetUploadsArgs{"root", library, accept});
    };
    const auto canvas = [&](bool accept, Uuid library) {
        return run_as<LibrarySubcommand::SetCanvas>(SetCanvasArgs{"root", library, accept});
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(uploads(true, library_), "Library " + lib() + " accepts uploads\n");
        EXPECT_EQ(canvas(true, library_), "Library " + lib() + " accepts canvases\n");
    }
    EXPECT_EQ(audits("library.uploads_opened"), 1);
    EXPECT_EQ(audits("library.canvas_opened"), 2);
    EXPECT_EQ(uploads(false, library_), "Library " + lib() + " refuses uploads\n");
    EXPECT_EQ(canvas(false, library_), "Library " + lib() + " refuses canvases\n");
    EXPECT_EQ(count("SELECT accepts_uploads + accepts_canvas FROM library"), 0);
    EXPECT_EQ(audits("library.uploads_closed"), 1);
    EXPECT_EQ(audits("library.canvas_closed"), 1);
    const Uuid none = Uuid::v4();
    EXPECT_EQ(uploads(true, none), "! library not found: " + none.to_string());
    EXPECT_EQ(canvas(true, none), "! library not found: " + none.to_string());
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event"), 5);
}

TEST_F(LibraryCommands, SettingsGoThroughTheEditAndWaitForTheirScan) {
    EXPECT_EQ(run_as<LibrarySubcommand::Rename>(RenameLibraryArgs{"root", library_, "  Two "}),
              "Library " + lib() + " is now named Two\n");
    EXPECT_EQ(text("SELECT name FROM library"), "Two");
    EXPECT_EQ(run_as<LibrarySubcommand::Rename>(RenameLibraryArgs{"root", library_, "   "}),
              "! the request was refused as invalid");
    const Uuid none = Uuid::v4();
    EXPECT_EQ(run_as<LibrarySubcommand::Rename>(RenameLibraryArgs{"root", none, "X"}),
              "! library not found: " + none.to_string());

    EXPECT_EQ(run_as<LibrarySubcommand::SetPath>(SetPathArgs{"root", library_, root_ / "."}),
              "Library " + lib() + " already has that path\n");
    std::ofstream(folder() / "file.txt") << "x";
    EXPECT_EQ(
        run_as<LibrarySubcommand::SetPath>(SetPathArgs{"root", library_, folder() / "file.txt"}),
        "! library path must be an existing directory and not a symbolic link: " +
            (folder() / "file.txt").string());
    const auto moved = folder() / "moved";
    std::filesystem::create_directories(moved);
    EXPECT_EQ(run_as<LibrarySubcommand::SetPath>(SetPathArgs{"root", library_, moved}),
              "Library " + lib() +
                  " moved; scanning it\nScan complete: 0 added, 0 updated, 0 moved, 0 missing, "
                  "0 errors\n");
    EXPECT_EQ(text("SELECT root_path FROM library"), moved.string());
    // The command returns once its scan has let the library go, so the next one can lock it.
    EXPECT_EQ(state_.scanner->in_flight(library_), 0U);

    EXPECT_EQ(run_as<LibrarySubcommand::SetLinks>(SetLinksArgs{"root", library_, false}),
              "Library " + lib() + " does not follow symbolic links\n");
    EXPECT_EQ(run_as<LibrarySubcommand::SetLinks>(SetLinksArgs{"root", library_, true}),
              "Library " + lib() +
                  " follows symbolic links\nScan complete: 0 added, 0 updated, 0 moved, 0 "
                  "missing, 0 errors\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 2);

    EXPECT_EQ(run_as<LibrarySubcommand::SetWatch>(SetWatchArgs{"root", library_, false}),
              "Library " + lib() + " is left to the periodic scan\n");
    EXPECT_EQ(run_as<LibrarySubcommand::SetWatch>(SetWatchArgs{"root", library_, true}),
              "Library " + lib() + " is watched for changes\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 2);

    // A scan holding the maintenance lock: the locking settings wait for nothing and refuse.
    auto held = state_.scanner->library_lock(library_);
    const std::string busy = "! library " + lib() +
                             " is being scanned, or another library already has that path; "
                             "try again once the scan is over";
    EXPECT_EQ(run_as<LibrarySubcommand::SetWatch>(SetWatchArgs{"root", library_, false}), busy);
    EXPECT_EQ(run_as<LibrarySubcommand::SetPath>(SetPathArgs{"root", library_, root_}), busy);
    EXPECT_EQ(run_as<LibrarySubcommand::Rename>(RenameLibraryArgs{"root", library_, "Three"}),
              "Library " + lib() + " is now named Three\n");
}

TEST_F(LibraryCommands, DeleteNeedsTheNameTypedOut) {
    missing("gone", 5);
    for (const char* wrong : {"one", " One", "One "}) {
        EXPECT_EQ(run_as<LibrarySubcommand::Delete>(DeleteLibraryArgs{"root", library_, wrong}),
                  "! --confirm must be the library's current name; nothing was deleted");
    }
    EXPECT_EQ(run_as<LibrarySubcommand::Delete>(DeleteLibraryArgs{"ann", library_, "One"}),
              "! account is not an active administrator: ann");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 1);
    EXPECT_EQ(run_as<LibrarySubcommand::Delete>(DeleteLibraryArgs{"root", library_, "One"}),
              "Deleted library " + lib() +
                  ": 1 tracks, 0 albums, 0 artists removed from the catalogue; no file was "
                  "touched\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library"), 0);
    EXPECT_EQ(run_as<LibrarySubcommand::Delete>(DeleteLibraryArgs{"root", library_, "One"}),
              "! library not found: " + lib());
}

TEST_F(LibraryCommands, UnavailableListsEveryPageOfUnpurgedMissingTracks) {
    const auto list = [&] {
        return run_as<LibrarySubcommand::Unavailable>(UnavailableArgs{"root", library_});
    };
    EXPECT_EQ(list(), "0 missing track(s)\n");
    std::vector<Uuid> tracks;
    for (int i = 0; i < 201; ++i) {
        tracks.push_back(missing(fmt::format("t{:03}", i), 1000 + i));
    }
    cat_.track(library_, {.title = "here"});
    cat_.exec("UPDATE track SET purged_at = 5 WHERE id = ?", {tracks[0].to_string()});
    const std::string full = list();
    EXPECT_EQ(full.rfind("200 missing track(s)\n" + tracks[1].to_string() + "\t", 0), 0u);
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 201);
    EXPECT_EQ(full.find(tracks[0].to_string()), std::string::npos);
    EXPECT_NE(full.find(tracks[200].to_string() + "\t"), std::string::npos);
    EXPECT_NE(full.find("\t0 playlist entries, 0 favourites, 0 plays\n"), std::string::npos);
    cat_.exec("UPDATE track SET purged_at = 5 WHERE id = ?", {tracks[1].to_string()});
    const std::string second = list();
    EXPECT_EQ(second.rfind("199 missing track(s)\n", 0), 0u);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 200);
    const Uuid none = Uuid::v4();
    EXPECT_EQ(run_as<LibrarySubcommand::Unavailable>(UnavailableArgs{"root", none}),
              "! library not found: " + none.to_string());
}

TEST_F(LibraryCommands, PurgeMarksOrDeletesAndRestoreTakesItBack) {
    const Uuid a = missing("a", 1);
    const Uuid b = missing("b", 2);
    const Uuid here = cat_.track(library_, {.title = "here"});
    const auto purge = [&](bool all, std::vector<Uuid> ids) {
        return run_as<LibrarySubcommand::Purge>(PurgeArgs{"root", library_, all, std::move(ids)});
    };
    const auto restore = [&](bool all, std::vector<Uuid> ids) {
        return run_as<LibrarySubcommand::Restore>(PurgeArgs{"root", library_, all, std::move(ids)});
    };
    EXPECT_EQ(purge(false, {}), "! name the tracks to purge with --track-id, or pass --all");
    EXPECT_EQ(restore(false, {}), "! name the tracks to restore with --track-id, or pass --all");

    state_.services->purge_grace = services::Millis{168LL * 3600 * 1000};
    const std::string marked = purge(true, {});
    const auto purged_at = count("SELECT purged_at FROM track WHERE id = ?", {a.to_string()});
    EXPECT_EQ(marked, fmt::format("Purged 2 missing track(s); restorable until {} (epoch ms) "
                                  "with `library restore`\n",
                                  purged_at + 604800000));
    EXPECT_EQ(purge(false, {here}).rfind("Purged 0 missing track(s); restorable until ", 0), 0u);
    EXPECT_EQ(audits("library.tracks_purged"), 1);
    EXPECT_EQ(restore(false, {b, b}), "Restored 1 purged track(s)\n");
    EXPECT_EQ(restore(false, {b}), "Restored 0 purged track(s)\n");
    EXPECT_EQ(audits("library.purge_restored"), 1);

    auto held = state_.scanner->try_library_lock(library_);
    ASSERT_TRUE(held);
    EXPECT_EQ(purge(true, {}), "! library " + lib() +
                                   " is being scanned, or another library already has that "
                                   "path; try again once the scan is over");
    EXPECT_EQ(restore(true, {}), "Restored 1 purged track(s)\n");
    held.reset();

    state_.services->purge_grace = services::Millis{0};
    EXPECT_EQ(purge(true, {}), "Purged 2 missing track(s)\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track"), 1);
    const Uuid none = Uuid::v4();
    EXPECT_EQ(run_as<LibrarySubcommand::Purge>(PurgeArgs{"root", none, true, {}}),
              "! library not found: " + none.to_string());
}

TEST_F(LibraryCommands, TheWaitFollowsTheJobToItsEnd) {
    const auto job = [&](std::string status, std::optional<std::string> message) {
        const Uuid id = Uuid::v4();
        cat_.exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at, added, "
                  "updated, moved, unavailable, errors, message) VALUES (?, ?, 'manual', ?, 1, "
                  "1, 2, 3, 4, 5, ?)",
                  {id.to_string(), lib(), std::move(status), std::move(message)});
        return id;
    };
    const auto wait = [&](const Uuid& id) {
        std::ostringstream out;
        try {
            wait_for_scan(cat_.db(), id, out);
        } catch (const util::StartError& e) {
            return out.str() + "! " + e.message();
        }
        return out.str();
    };
    EXPECT_EQ(wait(job("completed", std::nullopt)),
              "Scan complete: 1 added, 2 updated, 3 moved, 4 missing, 5 errors\n");
    EXPECT_EQ(wait(job("failed", std::nullopt)), "! scan failed: unknown error");
    EXPECT_EQ(wait(job("failed", "")), "! scan failed: ");
    EXPECT_EQ(wait(job("failed", "disk gone")), "! scan failed: disk gone");
    EXPECT_EQ(wait(Uuid::v4()), "! the scan disappeared");
    // A running job keeps the wait going until another writer ends it.
    const Uuid running = job("running", std::nullopt);
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cat_.exec("UPDATE scan_job SET status = 'completed' WHERE id = ?", {running.to_string()});
    });
    EXPECT_EQ(wait(running), "Scan complete: 1 added, 2 updated, 3 moved, 4 missing, 5 errors\n");
    finisher.join();
}

} // namespace
} // namespace tarnwick::cli
