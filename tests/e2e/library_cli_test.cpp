// The `library` group run by the real binary against a data folder and a small generated
// library of 30 tagged files: registration and its first scan, members, switches and settings,
// deletion, and the missing tracks, with what sqlite3 finds afterwards.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;

class LibraryCli : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        prepare_data_folder(data);
        music = dir.path() / "M";
        fs::create_directories(music);
        // 30 tagged files, three albums of ten tracks: one ffmpeg run writes the 30 tones,
        // then one Python run tags them all with mutagen (the library under mid3v2, whose start
        // per file took seconds). They are made once for the build, as one archive
        // (kept_fixture), and unpacked into each test's folder.
        std::string script = "set -e; made=$(mktemp -d); cd \"$made\"; ffmpeg -nostdin -v error";
        for (int i = 0; i < 30; ++i) {
            script += " -f lavfi -i sine=frequency=" + std::to_string(300 + i * 10) +
                      ":sample_rate=8000:duration=0.2";
        }
        for (int i = 0; i < 30; ++i) {
            script +=
                " -map " + std::to_string(i) + " -c:a libmp3lame t" + std::to_string(i) + ".mp3";
        }
        script += "; /usr/bin/python3 -c '\n"
                  "from mutagen.id3 import ID3, ID3NoHeaderError, TALB, TIT2, TPE1, TRCK\n"
                  "for i in range(30):\n"
                  "    name = \"t%d.mp3\" % i\n"
                  "    try:\n"
                  "        tag = ID3(name)\n"
                  "    except ID3NoHeaderError:\n"
                  "        tag = ID3()\n"
                  "    tag.add(TPE1(encoding=3, text=\"Band\"))\n"
                  "    tag.add(TALB(encoding=3, text=\"Album %d\" % (i // 10)))\n"
                  "    tag.add(TIT2(encoding=3, text=\"Song %d\" % i))\n"
                  "    tag.add(TRCK(encoding=3, text=str(i % 10 + 1)))\n"
                  "    tag.save(name)\n"
                  "'; tar -cf {out} t*.mp3; cd /; rm -r \"$made\"";
        const auto tones = kept_fixture(script, ".tar");
        ASSERT_TRUE(tones);
        ASSERT_EQ(run_shell("tar -xmf " + quote(tones->string()) + " -C " + quote(music.string()) +
                            " && echo ok"),
                  "ok\n");
        const auto admin = run({"account", "create-admin", "--username", "admin"},
                               {{"TARNWICK_ACCOUNT_PASSWORD", "correct horse 1"}});
        ASSERT_EQ(admin.status, 0) << admin.err;
        admin_id = sql("SELECT id FROM account WHERE username = 'admin'");
        ASSERT_EQ(admin_id.size(), 37u);
        admin_id.pop_back();
    }

    ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                      const fs::path& cwd = {}) {
        ProcessOptions options;
        options.args = std::move(args);
        options.env = base_env(data);
        options.env.insert(extra.begin(), extra.end());
        options.cwd = cwd;
        options.timeout = std::chrono::seconds(120);
        return run_process(options);
    }

    std::string sql(const std::string& statement) {
        return run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() +
                         "' \"" + statement + "\"");
    }

    // Registers M as "Jazz" and answers its id.
    std::string add_jazz() {
        const auto added = run(
            {"library", "add", "--owner", "ADMIN", "--name", "  Jazz ", "--path", music.string()});
        EXPECT_EQ(added.status, 0) << added.err;
        const std::string prefix = "Registered library   Jazz  (";
        EXPECT_EQ(added.out.rfind(prefix, 0), 0u) << added.out;
        const std::string id = added.out.substr(prefix.size(), 36);
        EXPECT_EQ(added.out.substr(prefix.size() + 36),
                  ")\nInitial scan complete: 30 added, 0 errors\n");
        return id;
    }

    ScratchDir dir;
    std::string admin_id;
    fs::path data;
    fs::path music;
};

TEST_F(LibraryCli, RegistrationWaitsForTheFirstScanAndRefusesBadFolders) {
    const std::string id = add_jazz();
    EXPECT_EQ(sql("SELECT name || '|' || root_path || '|' || visibility FROM library WHERE id = '" +
                  id + "'"),
              "Jazz|" + fs::canonical(music).string() + "|private\n");
    EXPECT_EQ(sql("SELECT role FROM library_member WHERE library_id = '" + id +
                  "' AND user_id = '" + admin_id + "'"),
              "owner\n");
    EXPECT_EQ(sql("SELECT actor_user_id FROM audit_event WHERE kind = 'library.created' AND "
                  "subject_id = '" +
                  id + "'"),
              admin_id + "\n");
    EXPECT_EQ(sql("SELECT trigger || ' ' || status FROM scan_job WHERE library_id = '" + id + "'"),
              "library_added completed\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM track WHERE library_id = '" + id + "'"), "30\n");

    std::ofstream(dir.path() / "file") << "x";
    fs::create_directory_symlink(music, dir.path() / "link");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"--path", music.string(), "--visibility", "Shared"},
         "Error: visibility must be private or shared\n"},
        {{"--path", (dir.path() / "file").string()}, "Error: library path must be a directory\n"},
        {{"--path", (dir.path() / "link").string()},
         "Error: library root cannot be a symbolic link\n"},
        {{"--path", "M"},
         "Error: register library\n\nCaused by:\n    UNIQUE constraint failed: "
         "library.root_path\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"library", "add", "--owner", "admin", "--name", "Other"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto refused = run(args, {}, dir.path());
        EXPECT_EQ(refused.status, 1) << c.args[1];
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.err);
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM library"), "1\n");
    EXPECT_EQ(run({"library", "add", "--owner", "admin", "--name", "X", "--path", ""}).status, 2);
}

TEST_F(LibraryCli, MembersAndSwitches) {
    const std::string id = add_jazz();
    sql("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-0000000000b2', 'bob', 'x', 'user', 0, 0)");
    const std::vector<std::string> as_admin{"--actor", "admin", "--library-id", id};
    const auto library = [&](std::string sub, std::vector<std::string> more) {
        std::vector<std::string> args{"library", std::move(sub)};
        args.insert(args.end(), as_admin.begin(), as_admin.end());
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };

    auto result = library("set-member", {"--username", "bob"});
    EXPECT_EQ(result.out, "Updated member bob on " + id + "\n") << result.err;
    // Bob's id in full: a pattern on its last digits could also match the administrator's
    // random id.
    EXPECT_EQ(sql("SELECT role FROM library_member WHERE user_id = "
                  "'00000000-0000-4000-8000-0000000000b2'"),
              "listener\n");
    result = library("set-member", {"--username", "admin", "--role", "manager"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: library ownership cannot be transferred with set-member\n");
    EXPECT_EQ(sql("SELECT role FROM library_member WHERE user_id = '" + admin_id + "'"), "owner\n");
    result = library("remove-member", {"--username", "admin"});
    EXPECT_EQ(result.err, "Error: membership not found or library owner cannot be removed\n");
    EXPECT_EQ(run({"library", "set-member", "--actor", "admin", "--library-id", "xyz", "--username",
                   "bob"})
                  .status,
              2);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(library("set-uploads", {"--accept"}).out, "Library " + id + " accepts uploads\n");
        EXPECT_EQ(library("set-canvas", {"--accept"}).out, "Library " + id + " accepts canvases\n");
    }
    EXPECT_EQ(sql("SELECT kind, COUNT(*) FROM audit_event WHERE kind LIKE '%opened' GROUP BY "
                  "kind ORDER BY kind"),
              "library.canvas_opened|2\nlibrary.uploads_opened|1\n");
    EXPECT_EQ(library("set-uploads", {"--accept=false"}).status, 2);
    EXPECT_EQ(library("set-watch", {"--watch", "yes"}).status, 2);
    EXPECT_EQ(library("set-watch", {"--watch", "false"}).out,
              "Library " + id + " is left to the periodic scan\n");
}

TEST_F(LibraryCli, SettingsMissingTracksAndDeletion) {
    const std::string id = add_jazz();
    const std::vector<std::string> as_admin{"--actor", "admin", "--library-id", id};
    const auto library = [&](std::string sub, std::vector<std::string> more) {
        std::vector<std::string> args{"library", std::move(sub)};
        args.insert(args.end(), as_admin.begin(), as_admin.end());
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };

    ProcessResult result;
    const std::string before = sql("SELECT id, relative_path FROM track ORDER BY id");
    const fs::path copy = dir.path() / "copy";
    fs::copy(music, copy, fs::copy_options::recursive);
    result = library("set-path", {"--path", copy.string()});
    EXPECT_EQ(result.out, "Library " + id +
                              " moved; scanning it\nScan complete: 0 added, 30 updated, 0 moved, "
                              "0 missing, 0 errors\n")
        << result.err;
    EXPECT_EQ(sql("SELECT id, relative_path FROM track ORDER BY id"), before);
    EXPECT_EQ(sql("SELECT root_path FROM library"), fs::canonical(copy).string() + "\n");
    result = library("set-path", {"--path", (dir.path() / "nowhere").string()});
    EXPECT_EQ(result.err,
              "Error: library path must be an existing directory and not a symbolic link: " +
                  (dir.path() / "nowhere").string() + "\n");

    result = library("rename", {"--name", " Bebop "});
    EXPECT_EQ(result.out, "Library " + id + " is now named Bebop\n");

    // Two files gone: the rescan that link following starts finds them missing.
    fs::remove(copy / "t0.mp3");
    fs::remove(copy / "t1.mp3");
    result = library("set-links", {"--follow"});
    EXPECT_EQ(result.out, "Library " + id +
                              " follows symbolic links\nScan complete: 0 added, 0 updated, 0 "
                              "moved, 2 missing, 0 errors\n")
        << result.err;
    result = library("unavailable", {});
    ASSERT_EQ(result.out.rfind("2 missing track(s)\n", 0), 0u) << result.out << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3);
    EXPECT_NE(result.out.find("\tt0.mp3\t0 playlist entries, 0 favourites, 0 plays\n"),
              std::string::npos);
    const std::string one = result.out.substr(result.out.find('\n') + 1, 36);

    EXPECT_EQ(library("purge", {"--all", "--track-id", one}).status, 2);
    result = library("purge", {"--all"});
    const std::string purged_at = sql("SELECT MAX(purged_at) FROM track");
    EXPECT_EQ(result.out, "Purged 2 missing track(s); restorable until " +
                              std::to_string(std::stoll(purged_at) + 604800000) +
                              " (epoch ms) with `library restore`\n");
    EXPECT_EQ(library("unavailable", {}).out, "0 missing track(s)\n");
    EXPECT_EQ(library("restore", {"--track-id", one}).out, "Restored 1 purged track(s)\n");
    result = run({"library", "purge", "--actor", "admin", "--library-id", id, "--all"},
                 {{"TARNWICK_PURGE_GRACE_HOURS", "0"}});
    EXPECT_EQ(result.out, "Purged 2 missing track(s)\n") << result.err;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM track"), "28\n");

    result = library("delete", {"--confirm", "bebop"});
    EXPECT_EQ(result.err, "Error: --confirm must be the library's current name; nothing was "
                          "deleted\n");
    result = library("delete", {"--confirm", "Bebop"});
    EXPECT_EQ(result.out, "Deleted library " + id +
                              ": 28 tracks, 3 albums, 1 artists removed from the catalogue; no "
                              "file was touched\n")
        << result.err;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM track"), "0\n");
    EXPECT_EQ(run_shell("find '" + copy.string() + "' -type f | wc -l"), "28\n");
    EXPECT_EQ(library("delete", {}).status, 2);
}

TEST_F(LibraryCli, BesideAServerOnlyTheCommandsThatScanNoneHereRun) {
    const std::string id = add_jazz();
    ServerProcess server(dir.path(), {}, base_env(data));
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    fs::create_directories(dir.path() / "other");
    auto result = run({"library", "add", "--owner", "admin", "--name", "Other", "--path",
                       (dir.path() / "other").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: " + (data / "tarnwick.db").string() +
                              " is open in another process; stop the server before running "
                              "this\n");
    result = run({"library", "set-links", "--actor", "admin", "--library-id", id, "--follow"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sql("SELECT COUNT(*) || follow_links FROM library"), "10\n");

    result = run({"library", "rename", "--actor", "admin", "--library-id", id, "--name", "Bebop"});
    EXPECT_EQ(result.out, "Library " + id + " is now named Bebop\n") << result.err;
    const std::string base = "http://" + *address;
    const std::string login = run_shell(
        "curl -s --max-time 60 -H 'content-type: application/json' -d "
        "'{\"username\":\"admin\",\"password\":\"correct horse 1\",\"device_name\":\"e2e\"}' " +
        base + "/api/v2/auth/login");
    const auto at = login.find("\"access_token\":\"");
    ASSERT_NE(at, std::string::npos) << login;
    const std::string token = login.substr(at + 16, login.find('"', at + 16) - at - 16);
    const std::string listed = run_shell("curl -s --max-time 60 -H 'authorization: Bearer " +
                                         token + "' " + base + "/api/v2/libraries");
    EXPECT_NE(listed.find("\"name\":\"Bebop\""), std::string::npos) << listed;
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
}

} // namespace
} // namespace tarnwick::e2e
