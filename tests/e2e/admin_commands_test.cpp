// The account, credential and token commands through the real binary against a data folder, and
// how a command boots beside a server (or any process holding the server part of the lock) and
// alone.
#include "server_support.hpp"

#include "app/data_dir_lock.hpp"
#include "auth/security.hpp"
#include "storage/sqlite.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace tarnwick::e2e {
namespace {

struct Folder {
    ScratchDir work;
    std::filesystem::path data = work.path() / "data";

    ProcessResult run(std::vector<std::string> args,
                      const std::map<std::string, std::string>& extra = {}) const {
        auto env = base_env(data);
        env["TARNWICK_UPDATE_CHECK"] = "off";
        for (const auto& [name, value] : extra) {
            env[name] = value;
        }
        return run_binary(work.path(), std::move(args), env);
    }
    std::string query(const std::string& sql) const {
        return run_shell("sqlite3 -cmd '.timeout 10000' '" + (data / "tarnwick.db").string() +
                         "' \"" + sql + "\"");
    }
    void exec(const std::string& sql) const { storage::Connection(data / "tarnwick.db").exec(sql); }
};

TEST(AccountCommands, CreationRulesAndTheSetupToken) {
    Folder f;
    const std::map<std::string, std::string> password = {
        {"TARNWICK_ACCOUNT_PASSWORD", "correct horse 1"}};
    auto created = f.run({"account", "create-admin", "--username", "  admin  "}, password);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string id = f.query("SELECT id FROM account WHERE username = 'admin'");
    ASSERT_EQ(id.size(), 37u) << id;
    EXPECT_EQ(created.out, "Created admin account   admin   (" + id.substr(0, 36) + ")\n");
    EXPECT_FALSE(std::filesystem::exists(f.data / "setup-token"));
    EXPECT_EQ(f.query("SELECT kind, actor_user_id = subject_id, subject_id = '" + id.substr(0, 36) +
                      "' FROM audit_event"),
              "account.created|1|1\n");

    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err_start;
    };
    const Case cases[] = {
        {{"account", "create-user", "--username", "ADMIN"},
         password,
         "Error: create account\n\nCaused by:\n    UNIQUE constraint failed: account.username"},
        {{"account", "create-user", "--username", "bob"},
         {},
         "Error: TARNWICK_ACCOUNT_PASSWORD "
         "is required\n\nCaused by:\n"},
        {{"account", "create-user", "--username", "bob", "--password-env", "PW"},
         {{"PW", "   "}},
         "Error: PW cannot be empty\n"},
        {{"account", "create-user", "--username", "bob"},
         {{"TARNWICK_ACCOUNT_PASSWORD", "eleven byte"}},
         "Error: password hashing failed\n"},
        {{"account", "create-user", "--username", "a b"},
         password,
         "Error: username may only contain letters, numbers, '.', '-' and '_'\n"},
        {{"account", "create-user", "--username", " ab "},
         password,
         "Error: username must contain between 3 and 64 characters\n"},
        {{"account", "create-user", "--username", "ab\xc3\xab"},
         password,
         "Error: username may only contain letters, numbers, '.', '-' and '_'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[3]);
        const auto result = f.run(c.args, c.env);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
        // No secret is ever echoed.
        EXPECT_EQ(result.err.find("correct horse"), std::string::npos);
        EXPECT_EQ(result.err.find("eleven byte"), std::string::npos);
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM account"), "1\n");
    const auto user = f.run({"account", "create-user", "--username", "bob"}, password);
    EXPECT_EQ(user.status, 0) << user.err;
    EXPECT_EQ(user.out.rfind("Created user account bob (", 0), 0u) << user.out;
}

TEST(AccountCommands, PasswordsAreHashedAtTheProductionCostUnlessATestAsks) {
    Folder f;
    const struct {
        const char* username;
        const char* setting; // TARNWICK_TEST_CHEAP_PASSWORD_HASHES; nullptr: not set
        const char* prefix;
    } cases[] = {
        {"unset", nullptr, "$argon2id$v=19$m=19456,t=2,p=1$"},
        {"off", "false", "$argon2id$v=19$m=19456,t=2,p=1$"},
        {"cheap", "true", "$argon2id$v=19$m=64,t=1,p=1$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        auto env = base_env(f.data);
        env.erase("TARNWICK_TEST_CHEAP_PASSWORD_HASHES");
        if (c.setting != nullptr) {
            env["TARNWICK_TEST_CHEAP_PASSWORD_HASHES"] = c.setting;
        }
        env["TARNWICK_ACCOUNT_PASSWORD"] = "correct horse 1";
        const auto created =
            run_binary(f.work.path(), {"account", "create-user", "--username", c.username}, env);
        ASSERT_EQ(created.status, 0) << created.err;
        const std::string hash = f.query(std::string("SELECT password_hash FROM account WHERE "
                                                     "username = '") +
                                         c.username + "'");
        EXPECT_TRUE(hash.starts_with(c.prefix)) << hash;
    }
}

TEST(CredentialCommands, SubsonicKeyAndApiTokenShownOnceAndServed) {
    Folder f;
    const std::map<std::string, std::string> password = {
        {"TARNWICK_ACCOUNT_PASSWORD", "correct horse 1"}};
    ASSERT_EQ(f.run({"account", "create-admin", "--username", "admin"}, password).status, 0);
    ASSERT_EQ(f.run({"account", "create-user", "--username", "bob"}, password).status, 0);

    const std::string subsonic_password = "  subsonic pass  ";
    auto set = f.run({"credential", "set", "--actor", "ADMIN", "--username", "admin"},
                     {{"TARNWICK_SUBSONIC_PASSWORD", subsonic_password}});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err, "Subsonic credential updated for admin\n"
                       "API key (shown once, on standard output):\n");
    ASSERT_EQ(set.out.size(), 49u) << set.out;
    EXPECT_EQ(set.out.rfind("twsk_", 0), 0u);
    const std::string key = set.out.substr(0, 48);
    EXPECT_EQ(f.query("SELECT lower(hex(api_key_hash)) FROM subsonic_credential"),
              auth::hex_digest(auth::sha256(key)) + "\n");
    EXPECT_EQ(run_shell("sqlite3 -cmd '.timeout 10000' '" + (f.data / "tarnwick.db").string() +
                        "' .dump | grep -c 'subsonic pass' || true"),
              "0\n");

    auto token = f.run({"token", "create", "--actor", "admin", "--username", "admin", "--name",
                        "cli", "--scopes", " write ,admin"});
    ASSERT_EQ(token.status, 0) << token.err;
    ASSERT_EQ(token.out.size(), 50u) << token.out;
    EXPECT_EQ(token.out.rfind("twapi_", 0), 0u);
    const std::string token_id =
        f.query("SELECT id FROM api_token WHERE name = 'cli'").substr(0, 36);
    EXPECT_EQ(token.err, "Created API token " + token_id +
                             " for admin\n"
                             "Token (shown once, on standard "
                             "output):\n");
    EXPECT_EQ(f.query("SELECT scopes_json, expires_at IS NULL FROM api_token"),
              "[\"write\",\"admin\"]|1\n");

    // Refusals, with nothing written.
    const std::string counts_sql = "SELECT (SELECT COUNT(*) FROM subsonic_credential), "
                                   "(SELECT COUNT(*) FROM api_token), "
                                   "(SELECT COUNT(*) FROM audit_event)";
    const std::string counts = f.query(counts_sql);
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    const Case cases[] = {
        {{"credential", "set", "--actor", "bob", "--username", "admin"},
         {{"TARNWICK_SUBSONIC_PASSWORD", "long enough pw"}},
         "Error: account is not an active administrator: bob\n"},
        {{"token", "create", "--actor", "bob", "--username", "bob", "--name", "x"},
         {},
         "Error: account is not an active administrator: bob\n"},
        {{"credential", "revoke", "--actor", "nobody", "--username", "bob"},
         {},
         "Error: account not found: nobody\n"},
        {{"credential", "set", "--actor", "admin", "--username", "carol"},
         {{"TARNWICK_SUBSONIC_PASSWORD", "long enough pw"}},
         "Error: account not found: carol\n"},
        {{"credential", "set", "--actor", "admin", "--username", "bob"},
         {{"TARNWICK_SUBSONIC_PASSWORD", "elevenbytes"}},
         "Error: Subsonic password must contain at least 12 characters\n"},
        {{"credential", "revoke", "--actor", "admin", "--username", "BOB"},
         {},
         "Error: no Subsonic credential exists for BOB\n"},
        {{"token", "create", "--actor", "admin", "--username", "carol", "--name", "x"},
         {},
         "Error: resource not found\n"},
        {{"token", "create", "--actor", "admin", "--username", "bob", "--name", "  "},
         {},
         "Error: invalid input\n"},
        {{"token", "create", "--actor", "admin", "--username", "bob", "--name", "x", "--scopes",
          "read,"},
         {},
         "Error: invalid input\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[3] + " " + c.args[5]);
        const auto result = f.run(c.args, c.env);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(f.query(counts_sql), counts);

    // Served: the key signs a Subsonic client in, the token reads the libraries.
    {
        ServerProcess server(f.work.path(), {}, [&] {
            auto env = base_env(f.data);
            env["TARNWICK_UPDATE_CHECK"] = "off";
            return env;
        }());
        const auto address = server.wait_ready();
        ASSERT_TRUE(address && answering(*address)) << server.err();
        const std::string base = "http://" + *address;
        EXPECT_NE(
            run_shell("curl -s '" + base + "/rest/ping?apiKey=" + key + "&c=t&v=1.16.1&f=json'")
                .find("\"status\":\"ok\""),
            std::string::npos);
        EXPECT_EQ(run_shell("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " +
                            token.out.substr(0, 49) + "' " + base + "/api/v2/libraries"),
                  "200");
        server.signal(SIGINT);
        EXPECT_EQ(server.wait_exit(), 0) << server.err();
    }

    auto revoke = f.run({"credential", "revoke", "--actor", "admin", "--username", "ADMIN"});
    EXPECT_EQ(revoke.status, 0) << revoke.err;
    EXPECT_EQ(revoke.out, "Revoked Subsonic credential for ADMIN\n");
    EXPECT_EQ(f.query("SELECT kind FROM audit_event WHERE kind LIKE 'subsonic.%' ORDER BY rowid"),
              "subsonic.credential_set\nsubsonic.credential_revoked\n");
}

// A credential the running server has already checked (and so answers from memory) is refused
// on the very next request once another process revokes it: the command line for a Subsonic
// key, an operator's sqlite3 for an API token.
TEST(CredentialCommands, RevocationsBesideARunningServerHoldAtTheNextRequest) {
    Folder f;
    const std::map<std::string, std::string> password = {
        {"TARNWICK_ACCOUNT_PASSWORD", "correct horse 1"}};
    ASSERT_EQ(f.run({"account", "create-admin", "--username", "admin"}, password).status, 0);
    auto set = f.run({"credential", "set", "--actor", "admin", "--username", "admin"},
                     {{"TARNWICK_SUBSONIC_PASSWORD", "subsonic pass"}});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string key = set.out.substr(0, 48);
    auto token =
        f.run({"token", "create", "--actor", "admin", "--username", "admin", "--name", "cli"});
    ASSERT_EQ(token.status, 0) << token.err;
    const std::string bearer = token.out.substr(0, 49);

    ServerProcess server(f.work.path(), {}, [&] {
        auto env = base_env(f.data);
        env["TARNWICK_UPDATE_CHECK"] = "off";
        return env;
    }());
    const auto address = server.wait_ready();
    ASSERT_TRUE(address && answering(*address)) << server.err();
    const std::string base = "http://" + *address;
    const auto ping = [&] {
        return run_shell("curl -s '" + base + "/rest/ping?apiKey=" + key + "&f=json'");
    };
    const auto status = [&] {
        return run_shell("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " +
                         bearer + "' " + base + "/api/v2/transcode/status");
    };
    for (int i = 0; i < 3; ++i) { // checked once, then answered from memory
        ASSERT_NE(ping().find(R"("status":"ok")"), std::string::npos);
        ASSERT_EQ(status(), "200");
    }

    auto revoke = f.run({"credential", "revoke", "--actor", "admin", "--username", "admin"});
    ASSERT_EQ(revoke.status, 0) << revoke.err;
    EXPECT_NE(ping().find(R"("code":44)"), std::string::npos);
    EXPECT_EQ(status(), "200");

    ASSERT_EQ(f.query("UPDATE api_token SET revoked_at = 1"), "");
    EXPECT_EQ(status(), "401");
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
}

// A process holding the server part (as a server does): a command boots beside it and leaves
// the live state of that process alone; once it is gone, the next command repairs what it left,
// but judges no scrobbling link by its own environment.
TEST(CommandBoot, BesideAServerAndAlone) {
    Folder f;
    // Provider-only mode: its enforcement at boot is part of the repair a command beside a
    // server must leave alone.
    const std::map<std::string, std::string> password = {
        {"TARNWICK_ACCOUNT_PASSWORD", "correct horse 1"},
        {"TARNWICK_OIDC_ISSUER", "http://127.0.0.1:9"},
        {"TARNWICK_OIDC_CLIENT_ID", "tarnwick"},
        {"TARNWICK_OIDC_CLIENT_SECRET", "tarnwick-secret"},
        {"TARNWICK_PUBLIC_URL", "http://127.0.0.1:9"},
        {"TARNWICK_OIDC_ONLY", "true"}};
    ASSERT_EQ(f.run({"account", "create-admin", "--username", "admin"}, password).status, 0);
    const std::string admin = f.query("SELECT id FROM account").substr(0, 36);
    f.exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
           "updated_at) VALUES ('00000000-0000-4000-8000-00000000000a', '" +
           admin +
           "', 'm', '/nowhere', 'private', 0, 0);"
           "INSERT INTO scan_job (id, library_id, \"trigger\", status, created_at) VALUES "
           "('00000000-0000-4000-8000-0000000000b1', '00000000-0000-4000-8000-00000000000a', "
           "'manual', 'running', 1);"
           "INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) "
           "VALUES ('00000000-0000-4000-8000-0000000000c1', "
           "'00000000-0000-4000-8000-00000000000a', 'A', 'a', 0, 0);"
           "INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, searched_at) "
           "VALUES ('s', '00000000-0000-4000-8000-0000000000c1', 'a', '" +
           admin +
           "', 1);"
           "INSERT INTO scrobble_link (id, user_id, provider, destination, "
           "destination_fingerprint, status, credential_nonce, credential_ciphertext, "
           "created_at, updated_at) VALUES ('l', '" +
           admin + "', 'maloja', 'home', 'fp', 'active', zeroblob(12), x'00', 1, 1);");
    const std::string state_sql =
        "SELECT (SELECT status FROM scan_job), (SELECT COUNT(*) FROM artist_image_search), "
        "(SELECT status FROM scrobble_link), (SELECT COUNT(*) FROM audit_event WHERE kind = "
        "'oidc.only_enforced')";
    {
        auto server = app::DataDirLock::serving(f.data);
        const auto beside = f.run({"account", "create-user", "--username", "bob"}, password);
        EXPECT_EQ(beside.status, 0) << beside.err;
        EXPECT_EQ(beside.err.find("closed scans"), std::string::npos) << beside.err;
        EXPECT_EQ(f.query(state_sql), "running|1|active|1\n");
        // Restore and the key commands need the folder to themselves.
        EXPECT_EQ(f.run({"key", "rotate"}).status, 1);
    }
    const auto alone = f.run({"account", "create-user", "--username", "carol"}, password);
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(f.query(state_sql), "failed|0|active|2\n");
}

// While a command holds the folder, a server refuses to start and names the folder.
TEST(CommandBoot, AServerWaitsForNoCommandButRefuses) {
    Folder f;
    ASSERT_EQ(f.run({"account", "create-admin", "--username", "admin"},
                    {{"TARNWICK_ACCOUNT_PASSWORD", "correct horse 1"}})
                  .status,
              0);
    // The folder held as a command holds it.
    auto command = app::DataDirLock::for_command(f.data);
    ASSERT_TRUE(command.owns_data_folder);
    auto env = base_env(f.data);
    env["TARNWICK_UPDATE_CHECK"] = "off";
    const auto refused = run_binary(f.work.path(), {"serve"}, env);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("a command"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(f.data.string()), std::string::npos) << refused.err;
    // A second command runs beside the first.
    EXPECT_FALSE(app::DataDirLock::for_command(f.data).owns_data_folder);
}

} // namespace
} // namespace tarnwick::e2e
