// The data-folder commands through the real binary against a served library: backup and check,
// the key change with a server beside it and without, and the restore of a bundle over a killed
// server's folder.
#include "stream_fixture.hpp"

#include "auth/instance_key.hpp"
#include "services/shares/shares.hpp"
#include "util/uuid.hpp"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace tarnwick::e2e {
namespace {

std::vector<std::string> starting_with(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            found.push_back(name);
        }
    }
    return found;
}

constexpr const char* subsonic_password = "subsonic pass 12";

class DataFolderCommands : public MediaServer {
protected:
    void SetUp() override {
        extra_env = {{"TARNWICK_SCROBBLE_ALLOW_PLAINTEXT", "true"},
                     {"TARNWICK_SCROBBLE_MALOJA_URL", "home=http://127.0.0.1:9/mj"}};
        MediaServer::SetUp();
        const auto set =
            curl(bearer + "-X PUT -H 'content-type: application/json' -d '{\"password\":\"" +
                     std::string(subsonic_password) + "\"}'",
                 "/api/v2/admin/users/admin/subsonic-credential");
        ASSERT_EQ(set.status, 200) << set.body;
        const auto created = curl(bearer +
                                      "-H 'content-type: application/json' -d "
                                      "'{\"track_ids\":[\"" +
                                      flac_track + "\"]}'",
                                  "/api/v2/shares");
        ASSERT_EQ(created.status, 201) << created.body;
        share_token = testing::string_member(created.body, "url").substr(7);
        share_id = trimmed(sql(data, "SELECT id FROM share"));
        stop();
        const auto linked = command({"scrobble", "link", "--actor", "admin", "--username", "admin",
                                     "--provider", "maloja", "--destination", "home"},
                                    {{"TARNWICK_SCROBBLE_TOKEN", "M1"}});
        ASSERT_EQ(linked.status, 0) << linked.err;
    }

    ProcessResult command(std::vector<std::string> args,
                          const std::map<std::string, std::string>& more = {},
                          const fs::path& data_dir = {}) {
        auto env = base_env(data_dir.empty() ? data : data_dir);
        for (const auto& [name, value] : extra_env) {
            env[name] = value;
        }
        env.insert(more.begin(), more.end());
        return run_binary(work.path(), std::move(args), env);
    }

    std::string key_sha256(const fs::path& key) {
        return run_shell("sha256sum " + quote(key.string()) + " | cut -c1-64");
    }
    std::string stored_fingerprint(const fs::path& database) {
        return run_shell("sqlite3 -cmd '.timeout 10000' " + quote(database.string()) +
                         " 'SELECT lower(hex(key_fingerprint)) FROM instance_metadata'");
    }

    std::string share_token;
    std::string share_id;
};

TEST_F(DataFolderCommands, BackupCheckAndTheKeyChanges) {
    const fs::path bundle = work.path() / "backups" / "a" / "b";
    auto result = command({"database", "check"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "SQLite integrity: ok\n");

    result = command({"database", "backup", "--output", bundle.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Backup created at " + bundle.string() + "\n");
    EXPECT_EQ(mode_of(bundle), 0700u);
    EXPECT_EQ(mode_of(bundle / "tarnwick.db"), 0600u);
    EXPECT_EQ(mode_of(bundle / "instance.key"), 0600u);
    EXPECT_EQ(stored_fingerprint(bundle / "tarnwick.db"), key_sha256(bundle / "instance.key"));
    result = command({"database", "backup", "--output", bundle.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: backup output already exists: " + bundle.string() + "\n");

    result = command({"database", "rescan-full"});
    EXPECT_EQ(result.out, "The next scan of 1 library will read every file.\n") << result.err;
    result = command({"database", "rescan-full"});
    EXPECT_EQ(result.out, "The next scan of 0 libraries will read every file.\n") << result.err;

    const std::string old_key = read_file(data / "instance.key");
    result = command({"key", "rotate"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("  1 Subsonic credential(s) \u2014 moved"), std::string::npos);
    EXPECT_NE(result.out.find("  1 scrobbling link(s) \u2014 moved"), std::string::npos);
    EXPECT_NE(result.out.find("  1 share(s) \u2014 kept"), std::string::npos);
    EXPECT_TRUE(result.out.ends_with("Nothing has been changed. Re-run with --confirm.\n"))
        << result.out;
    EXPECT_EQ(read_file(data / "instance.key"), old_key);

    // Beside a running server: a backup works, a key change and a restore are refused.
    start();
    result = command({"database", "backup", "--output", (work.path() / "live").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string refusal = " cannot run while a Tarnwick Server or another command uses the "
                                "data folder " +
                                data.string() + "; stop it first\n";
    result = command({"key", "rotate", "--confirm"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: key rotate" + refusal);
    result = command({"database", "restore", "--input", bundle.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: database restore" + refusal);
    EXPECT_TRUE(starting_with(data, "pre-key-").empty());
    EXPECT_TRUE(starting_with(data, ".restore-").empty());
    EXPECT_TRUE(starting_with(data, "pre-restore-").empty());
    stop();

    result = command({"key", "rotate", "--confirm"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto recovery = starting_with(data, "pre-key-");
    ASSERT_EQ(recovery.size(), 1u);
    EXPECT_NE(result.out.find("Done. 1 Subsonic credential(s) and 1 scrobbling link(s) moved to "
                              "the new key; 1 share(s) re-addressed.\n"
                              "The previous pair is recoverable from " +
                              (data / recovery[0]).string() +
                              "\nStart the server; it opens on the new key.\n"
                              "Then take a fresh `database backup`: the new key is as "
                              "unrecoverable as the last.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(mode_of(data / recovery[0]), 0700u);
    EXPECT_EQ(read_file(data / recovery[0] / "instance.key"), old_key);
    EXPECT_EQ(stored_fingerprint(data / recovery[0] / "tarnwick.db"),
              key_sha256(data / recovery[0] / "instance.key"));
    EXPECT_NE(read_file(data / "instance.key"), old_key);
    EXPECT_EQ(stored_fingerprint(data / "tarnwick.db"), key_sha256(data / "instance.key"));
    EXPECT_TRUE(starting_with(data, ".key-").empty());

    start();
    const auto key = auth::load_or_create_instance_key(data / "instance.key");
    const std::string new_token = services::shares::share_token(*key, *util::Uuid::parse(share_id));
    const std::string md5 = run_shell(
        "printf %s " + quote(std::string(subsonic_password) + "ab12") + " | md5sum | cut -c1-32");
    const auto ping = curl("", "/rest/ping?f=json&c=t&v=1.16.1&u=admin&s=ab12&t=" + trimmed(md5));
    EXPECT_NE(ping.body.find("\"status\":\"ok\""), std::string::npos) << ping.body;
    EXPECT_EQ(curl("", "/share/" + share_token).status, 404);
    EXPECT_EQ(curl("", "/share/" + new_token).status, 200);
    stop();

    result = command({"key", "adopt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: this database already opens with the key beside it; `key "
                          "rotate` replaces it without losing anything\n");
    fs::remove(data / "instance.key");
    result = command({"key", "adopt", "--confirm"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Done. 1 Subsonic credential(s) and 1 scrobbling link(s) deleted, "
                              "with 0 queued listen(s); 1 share(s) re-addressed.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(stored_fingerprint(data / "tarnwick.db"), key_sha256(data / "instance.key"));
    start();
    const auto login = curl("-H 'content-type: application/json' -d '{\"username\":\"admin\","
                            "\"password\":\"correct horse 1\",\"device_name\":\"e2e\"}'",
                            "/api/v2/auth/login");
    EXPECT_EQ(login.status, 200) << login.body;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

// A key change killed at each boundary of its durable steps (by the test driver, with SIGKILL:
// nothing is printed, nothing cleaned up) leaves a folder that the next `serve` starts on, with
// the Subsonic password, the share and the scrobbling token all opening under the key beside
// the database. Killed after its commit, the change is finished by that start, which says so.
class KilledKeyChange : public DataFolderCommands {
protected:
    static constexpr const char* finished = "finished an interrupted key change";

    ProcessResult kill_at(const std::string& change, const std::string& step) {
        ProcessOptions options;
        options.program = TARNWICK_KEY_CHANGE_TOOL;
        options.args = {data.string(), change, step};
        options.env = base_env(data);
        return run_process(options);
    }

    void check_sealed_values() {
        const auto key = auth::load_or_create_instance_key(data / "instance.key");
        EXPECT_EQ(stored_fingerprint(data / "tarnwick.db"), key_sha256(data / "instance.key"));
        const std::string md5 =
            run_shell("printf %s " + quote(std::string(subsonic_password) + "ab12") +
                      " | md5sum | cut -c1-32");
        const auto ping =
            curl("", "/rest/ping?f=json&c=t&v=1.16.1&u=admin&s=ab12&t=" + trimmed(md5));
        EXPECT_NE(ping.body.find("\"status\":\"ok\""), std::string::npos) << ping.body;
        const auto token = services::shares::share_token(*key, *util::Uuid::parse(share_id));
        EXPECT_EQ(curl("", "/share/" + token).status, 200);
        const std::string link = trimmed(sql(data, "SELECT id || ' ' || hex(credential_nonce) || "
                                                   "' ' || hex(credential_ciphertext) FROM "
                                                   "scrobble_link"));
        const auto first = link.find(' ');
        const auto second = link.find(' ', first + 1);
        ASSERT_NE(second, std::string::npos) << link;
        const auto clear = auth::open_bound_secret(
            *key, from_hex(link.substr(first + 1, second - first - 1)),
            from_hex(link.substr(second + 1)),
            auth::seal_context(auth::scrobble_credential_purpose, link.substr(0, first)));
        EXPECT_EQ(std::string(clear.begin(), clear.end()), "M1");
    }

    struct Step {
        const char* step;
        bool committed; // the database is bound to the new key when the process dies
        bool renamed;   // and the new key is in place
    };

    // Each step in turn on this one folder: the rotation killed there, then a start.
    void kill_each(std::initializer_list<Step> steps) {
        for (const auto& s : steps) {
            SCOPED_TRACE(s.step);
            const std::string before = read_file(data / "instance.key");
            const auto killed = kill_at("rotate", s.step);
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
            EXPECT_EQ(read_file(data / "instance.key") != before, s.renamed);
            start();
            const std::string log = server->out() + server->err();
            EXPECT_EQ(log.find(finished) != std::string::npos, s.committed && !s.renamed) << log;
            EXPECT_EQ(read_file(data / "instance.key") != before, s.committed);
            check_sealed_values();
            stop();
        }
    }
};

// A key change killed at each boundary of its durable steps before its commit leaves the
// folder on the old key; the entries split the steps so that they run side by side.
TEST_F(KilledKeyChange, BeforeItsCommitTheFolderStartsOnTheOldKey) {
    kill_each({{"locked", false, false},
               {"recovery-copied", false, false},
               {"migrated", false, false},
               {"new-key-written", false, false},
               {"rekeyed", false, false}});
}

// Killed from its commit on, the next start finishes the change (or finds it finished).
TEST_F(KilledKeyChange, FromItsCommitOnTheNextStartFinishesIt) {
    kill_each({{"committed", true, false}, {"closed", true, false}, {"renamed", true, true}});
}

TEST_F(KilledKeyChange, BetweenCommitAndRenameAdoptionRefusesAndAnAdoptionIsFinished) {
    // Killed between the commit and the rename, the folder meets `key adopt --confirm`
    // first: the bound key is put in place and adoption, which would delete every sealed value,
    // refuses and names the file it came from.
    ASSERT_EQ(kill_at("rotate", "closed").status, 128 + SIGKILL);
    std::string bound;
    for (const auto& name : starting_with(data, ".key-")) {
        if (key_sha256(data / name) == stored_fingerprint(data / "tarnwick.db")) {
            bound = name;
        }
    }
    ASSERT_FALSE(bound.empty());
    auto result = command({"key", "adopt", "--confirm"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("this database already opens with the key an interrupted key "
                              "change left in " +
                              (data / bound).string()),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(finished), std::string::npos) << result.err;
    EXPECT_EQ(trimmed(sql(data, "SELECT COUNT(*) FROM subsonic_credential")), "1");
    EXPECT_EQ(trimmed(sql(data, "SELECT COUNT(*) FROM scrobble_link")), "1");
    EXPECT_FALSE(fs::exists(data / bound));

    // An adoption of a lost key killed after its commit: the start finishes it instead of
    // making a key of its own.
    fs::remove(data / "instance.key");
    ASSERT_EQ(kill_at("adopt", "committed").status, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(data / "instance.key"));
    start();
    EXPECT_NE((server->out() + server->err()).find(finished), std::string::npos);
    EXPECT_EQ(stored_fingerprint(data / "tarnwick.db"), key_sha256(data / "instance.key"));
    stop();
}

TEST_F(DataFolderCommands, RestoreOverAKilledServer) {
    const fs::path bundle = work.path() / "bundle";
    auto result = command({"database", "backup", "--output", bundle.string()});
    ASSERT_EQ(result.status, 0) << result.err;

    start();
    const auto created = curl(bearer + "-H 'content-type: application/json' -d "
                                       "'{\"username\":\"late\",\"web_password\":\"correct horse "
                                       "2\",\"role\":\"user\"}'",
                              "/api/v2/admin/users");
    ASSERT_EQ(created.status, 201) << created.body;
    server->signal(SIGKILL);
    server->wait_exit();
    server.reset();
    ASSERT_TRUE(fs::exists(data / "tarnwick.db-wal"));

    result = command({"database", "restore", "--input", bundle.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto aside = starting_with(data, "pre-restore-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(result.out, "Backup restored; previous files are recoverable from " +
                              (data / aside[0]).string() + "\n");
    EXPECT_FALSE(fs::exists(data / "tarnwick.db-wal"));
    EXPECT_FALSE(fs::exists(data / "tarnwick.db-shm"));
    EXPECT_TRUE(starting_with(data, ".restore-").empty());
    const std::string late = "SELECT COUNT(*) FROM account WHERE username = 'late'";
    EXPECT_EQ(sql(data, late), "0\n");
    EXPECT_EQ(sql(data / aside[0], late), "1\n");
    start();
    stop();

    // A key one byte short is refused before the data folder is touched.
    const fs::path short_key = work.path() / "short";
    fs::create_directories(short_key);
    fs::copy_file(bundle / "tarnwick.db", short_key / "tarnwick.db");
    {
        std::string key = read_file(bundle / "instance.key");
        key.pop_back();
        std::ofstream(short_key / "instance.key", std::ios::binary) << key;
    }
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(data)) {
        before.push_back(entry.path().filename().string());
    }
    result = command({"database", "restore", "--input", short_key.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: backup instance.key must contain exactly 32 bytes\n");
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(data)) {
        after.push_back(entry.path().filename().string());
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);

    // Into a data folder that does not exist yet: it is made, with an empty pre-restore folder.
    const fs::path fresh = work.path() / "fresh" / "data";
    result = command({"database", "restore", "--input", bundle.string()}, {}, fresh);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto fresh_aside = starting_with(fresh, "pre-restore-");
    ASSERT_EQ(fresh_aside.size(), 1u);
    EXPECT_TRUE(fs::is_empty(fresh / fresh_aside[0]));
    EXPECT_EQ(stored_fingerprint(fresh / "tarnwick.db"), key_sha256(fresh / "instance.key"));
}

} // namespace
} // namespace tarnwick::e2e
