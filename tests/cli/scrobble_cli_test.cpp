// The `scrobble` group: its options and texts, the operator checks every subcommand starts
// with, the environment secrets, and the status lines, over a real database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "auth/instance_key.hpp"
#include "cli/cli.hpp"
#include "cli/operator.hpp"
#include "cli/scrobble.hpp"
#include "remote/scrobbling/lastfm.hpp"
#include "storage/database_test_support.hpp"
#include "util/start_error.hpp"

namespace tarnwick::cli {
namespace {

// Last.fm as the console meets it: a token to hand out, and the tokens it exchanged.
class FakeAuthorizer final : public remote::scrobbling::LastFmAuthorizer {
public:
    auth::WipedText exchange_token(std::string_view token) const override {
        exchanged.emplace_back(token);
        return auth::WipedText(std::string_view("sk-2"));
    }
    remote::scrobbling::LastFmToken request_token() const override {
        return {"rt-5", "https://www.last.fm/api/auth/?api_key=k&token=rt-5"};
    }
    mutable std::vector<std::string> exchanged;
};

std::string parse_failure(std::vector<std::string> args) {
    std::vector<const char*> argv{"tarnwick-server"};
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        parse_args(static_cast<int>(argv.size()), argv.data());
    } catch (const ParseExit& exit) {
        return std::to_string(exit.status()) + " " + exit.text();
    }
    return "parsed";
}

template <class Work>
std::string failure_of(Work&& work) {
    try {
        work();
    } catch (const util::StartError& e) {
        std::string text = e.message();
        for (const auto& cause : e.causes()) {
            text += " | " + cause;
        }
        return text;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "ok";
}

TEST(ScrobbleCli, SubcommandsOptionsAndHelpTexts) {
    const std::string help = parse_failure({"scrobble", "--help"});
    EXPECT_EQ(help.rfind("0 Link an account to a scrobbling destination, or read its queue.\n\n"
                         "The same gestures the native API offers",
                         0),
              0u)
        << help;
    for (const char* line :
         {"  link       Authorise an account at a destination, replacing any authorisation it "
          "already had there\n",
          "  status     What each of an account's links is doing\n"}) {
        EXPECT_NE(help.find(line), std::string::npos) << help;
    }
    const std::string link = parse_failure({"scrobble", "link", "--help"});
    for (const char* text : {"--actor <ACTOR>", "--username <USERNAME>",
                             "--provider <PROVIDER>        `listenbrainz`, `maloja` or `lastfm`",
                             "--destination <DESTINATION>  Which declared instance of it.",
                             "[default: TARNWICK_SCROBBLE_TOKEN]"}) {
        EXPECT_NE(link.find(text), std::string::npos) << text << "\n" << link;
    }
    EXPECT_NE(
        parse_failure({"scrobble", "exchange", "--help"}).find("[default: TARNWICK_LASTFM_TOKEN]"),
        std::string::npos);
    const std::string missing =
        parse_failure({"scrobble", "unlink", "--actor", "a", "--username", "u"});
    EXPECT_EQ(missing.rfind("2 ", 0), 0u);
    EXPECT_NE(missing.find("--provider <PROVIDER>"), std::string::npos) << missing;

    const std::vector<std::string> args{"tarnwick-server", "scrobble",      "link", "--actor",
                                        "admin",           "--username",    "ann",  "--provider",
                                        "maloja",          "--destination", "home"};
    std::vector<const char*> argv;
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    const auto command = parse_args(static_cast<int>(argv.size()), argv.data()).command;
    ASSERT_TRUE(command && command->is(CommandKind::Scrobble, "link"));
    const auto read = read_scrobble_command(command->sub_name, command->sub_matches);
    const auto& parsed = std::get<LinkScrobbleArgs>(read);
    EXPECT_EQ(parsed.token_env, "TARNWICK_SCROBBLE_TOKEN");
    EXPECT_EQ(parsed.destination, "home");
    EXPECT_EQ(failure_of([&] { read_scrobble_command("status", Matches{}); }),
              "the following required argument was not provided: actor");
}

TEST(ScrobbleCli, ProviderWordsAreExact) {
    EXPECT_EQ(parse_scrobble_provider("lastfm"), storage::rows::ScrobbleProvider::LastFm);
    EXPECT_EQ(parse_scrobble_provider("maloja"), storage::rows::ScrobbleProvider::Maloja);
    EXPECT_EQ(parse_scrobble_provider("listenbrainz"),
              storage::rows::ScrobbleProvider::ListenBrainz);
    for (const char* word : {"Maloja", "LASTFM", " maloja", ""}) {
        EXPECT_EQ(failure_of([&] { parse_scrobble_provider(word); }),
                  "unknown destination: " + std::string(word) +
                      " (listenbrainz, maloja or lastfm)");
    }
}

TEST(ScrobbleCli, SecretsComeFromTheNamedVariable) {
    ::setenv("TW_TEST_SECRET", "  tok \n", 1);
    EXPECT_EQ(secret_from_env("TW_TEST_SECRET"), "  tok \n");
    ::setenv("TW_TEST_SECRET", " \t\n", 1);
    EXPECT_EQ(failure_of([] { secret_from_env("TW_TEST_SECRET"); }),
              "TW_TEST_SECRET cannot be empty");
    ::setenv("TW_TEST_SECRET", "\xff", 1);
    EXPECT_EQ(failure_of([] { secret_from_env("TW_TEST_SECRET"); }),
              "TW_TEST_SECRET is required | environment variable was not valid unicode");
    ::unsetenv("TW_TEST_SECRET");
    EXPECT_EQ(failure_of([] { secret_from_env("TW_TEST_SECRET"); }),
              "TW_TEST_SECRET is required | environment variable not found");
}

class ScrobbleStatus : public ::testing::Test {
protected:
    void SetUp() override {
        state.db = std::make_shared<storage::Database>(
            storage::testing::migrated_database(dir / "tarnwick.db"));
        state.services = services::build_domain_services(config::Config{});
        state.instance_key = auth::load_or_create_instance_key(dir / "instance.key");
        state.services->declared_destinations =
            std::make_shared<const std::map<std::pair<std::string, std::string>, std::string>>(
                std::map<std::pair<std::string, std::string>, std::string>{
                    {{"maloja", "home"}, "fp-home"},
                    {{"listenbrainz", "lb"}, "fp-lb"},
                    {{"lastfm", "fm"}, "fp-fm"},
                    {{"lastfm", "bare"}, "fp-bare"}});
        state.remote->lastfm_authorizers = std::make_shared<const std::map<
            std::string, std::shared_ptr<const remote::scrobbling::LastFmAuthorizer>>>(
            std::map<std::string, std::shared_ptr<const remote::scrobbling::LastFmAuthorizer>>{
                {"fm", authorizer}});
        admin_id = account("Admin", "admin", 0);
        account("gone", "admin", 1);
        account("plain", "user", 0);
        ann_id = account("ann", "user", 1); // a disabled account is acted on all the same
    }

    std::string account(std::string_view name, std::string_view role, int disabled) {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
            "updated_at) VALUES ('" +
            id + "', '" + std::string(name) + "', 'x', '" + std::string(role) + "', " +
            std::to_string(disabled) + ", 0, 0)");
        return id;
    }

    std::string link(std::string_view provider, std::string_view destination,
                     std::string_view status, std::string_view failure) {
        const std::string id = util::Uuid::v4().to_string();
        sql("INSERT INTO scrobble_link (id, user_id, provider, destination, status, "
            "credential_nonce, credential_ciphertext, created_at, updated_at, last_failure) "
            "VALUES ('" +
            id + "', '" + ann_id + "', '" + std::string(provider) + "', " +
            std::string(destination) + ", '" + std::string(status) +
            "', zeroblob(12), x'00', 1, "
            "1, " +
            std::string(failure) + ")");
        return id;
    }

    void entry(const std::string& link_id, std::string_view state_word, int attempts) {
        sql("INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
            "state, attempts, next_attempt_at, created_at, updated_at) VALUES ('" +
            util::Uuid::v4().to_string() + "', '" + link_id + "', 1, 'T', '[]', '" +
            std::string(state_word) + "', " + std::to_string(attempts) + ", 1, " +
            std::to_string(clock_now) + ", 1)");
    }

    std::string status(std::string_view actor, std::string_view username) {
        return run(ScrobbleStatusArgs{std::string(actor), std::string(username)});
    }

    // The subcommand's standard output, or its failure's text after "! ".
    std::string run(const ScrobbleCommand& command) {
        std::ostringstream out;
        try {
            run_scrobble(command, state, out);
        } catch (const std::exception& e) {
            EXPECT_EQ(out.str(), "");
            return std::string("! ") + e.what();
        }
        return out.str();
    }

    std::int64_t count(const std::string& query) {
        return state.db->acquire()->prepare(query).scalar_int().value_or(-1);
    }

    void sql(const std::string& statement) { state.db->acquire()->exec(statement); }

    static constexpr std::int64_t clock_now = 4102444800000; // not stale for a long while
    std::shared_ptr<FakeAuthorizer> authorizer = std::make_shared<FakeAuthorizer>();
    storage::testing::TempDir dir;
    state::AppState state;
    std::string admin_id;
    std::string ann_id;
};

TEST_F(ScrobbleStatus, TheActorMustBeAnActiveAdministrator) {
    EXPECT_EQ(failure_of([&] { require_admin(*state.db, " ADMIN "); }), "ok");
    const struct {
        std::string actor;
        std::string message;
    } cases[] = {
        {"nobody", "account not found: nobody"},
        {"gone", "account is not an active administrator: gone"},
        {"Plain", "account is not an active administrator: Plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status(c.actor, "ann"), "! " + c.message);
    }
    EXPECT_EQ(status("admin", "nobody "), "! account not found: nobody ");
}

TEST_F(ScrobbleStatus, OneLinePerLiveLinkPaddedNeverCut) {
    EXPECT_EQ(status("admin", " ANN"), " ANN has no scrobbling links\n");
    link("maloja", "'gone'", "unlinked", "NULL");
    EXPECT_EQ(status("admin", "ann"), "ann has no scrobbling links\n");

    const std::string lb = link("listenbrainz", "'lb'", "active", "'rate_limited'");
    entry(lb, "pending", 0);
    entry(lb, "pending", 0);
    entry(lb, "pending", 4);
    entry(lb, "uncertain", 1);
    link("maloja", "'a-name-longer-than-sixteen'", "broken", "'auth_broken'");
    link("maloja", "NULL", "active", "NULL");
    EXPECT_EQ(status("admin", "ann"),
              "listenbrainz  lb               degraded  pending 2     retrying 1     uncertain 1 "
              "    rate_limited\n"
              "maloja                         healthy   pending 0     retrying 0     uncertain 0 "
              "    -\n"
              "maloja        a-name-longer-than-sixteen broken    pending 0     retrying 0     "
              "uncertain 0     auth_broken\n");
}

TEST_F(ScrobbleStatus, LinkReadsTheSecretFromItsVariableAndUnlinkSaysWhatItFound) {
    const auto link_args = [](std::string provider, std::string destination,
                              std::string variable = "TARNWICK_SCROBBLE_TOKEN") {
        return LinkScrobbleArgs{"admin", "ANN", std::move(provider), std::move(destination),
                                std::move(variable)};
    };
    ::setenv("TW_TEST_EMPTY", "   ", 1);
    ::unsetenv("TW_TEST_UNSET");
    ::setenv("TARNWICK_SCROBBLE_TOKEN", " M1 ", 1);
    const struct {
        LinkScrobbleArgs args;
        std::string output;
    } refusals[] = {
        {link_args("Maloja", "home"),
         "! unknown destination: Maloja (listenbrainz, maloja or lastfm)"},
        {link_args("maloja", "home", "TW_TEST_EMPTY"), "! TW_TEST_EMPTY cannot be empty"},
        {link_args("maloja", "home", "TW_TEST_UNSET"), "! TW_TEST_UNSET is required"},
        {link_args("maloja", "lb"), "! resource not found"},
        {{"plain", "ann", "maloja", "home", "TARNWICK_SCROBBLE_TOKEN"},
         "! account is not an active administrator: plain"},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(run(c.args), c.output);
    }
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link"), 0);

    const std::string linked =
        "Linked ANN to maloja/home (any previous authorisation there is withdrawn)\n";
    EXPECT_EQ(run(link_args("maloja", "home")), linked);
    EXPECT_EQ(run(link_args("maloja", "home")), linked);
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link WHERE status = 'unlinked'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link WHERE status = 'active' AND user_id = '" +
                    ann_id + "'"),
              1);

    EXPECT_EQ(run(UnlinkScrobbleArgs{"admin", "ann", "maloja", "home"}),
              "Unlinked ann from maloja/home\n");
    EXPECT_EQ(run(UnlinkScrobbleArgs{"admin", "ann", "maloja", "home"}),
              "ann had no link to maloja/home\n");
    EXPECT_EQ(run(UnlinkScrobbleArgs{"admin", "ann", "MALOJA", "home"}),
              "! unknown destination: MALOJA (listenbrainz, maloja or lastfm)");
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link WHERE status <> 'unlinked'"), 0);
}

TEST_F(ScrobbleStatus, AuthorizePrintsWhereToGoAndExchangeLinksTheApprovedToken) {
    EXPECT_EQ(run(AuthorizeLastFmArgs{"admin", "ann", "lb"}), "! resource not found");
    EXPECT_EQ(run(AuthorizeLastFmArgs{"admin", "ann", "bare"}), "! service unavailable");
    EXPECT_EQ(run(AuthorizeLastFmArgs{"admin", " Ann ", "fm"}),
              "Open this address as  Ann , and approve it:\n\n"
              "  https://www.last.fm/api/auth/?api_key=k&token=rt-5\n\n"
              "Then put this token in TARNWICK_LASTFM_TOKEN:\n\n"
              "  rt-5\n\n"
              "\u2026and run:\n\n"
              "  tarnwick-server scrobble exchange --actor admin --username  Ann  --destination "
              "fm\n\n"
              "The token is Last.fm's and expires on their clock; this server wrote nothing "
              "down.\n");
    EXPECT_EQ(count("SELECT count(*) FROM lastfm_authorization"), 0);

    ::setenv("TARNWICK_LASTFM_TOKEN", "tok2", 1);
    // The authoriser is looked up before anything else: an undeclared name is "unavailable".
    EXPECT_EQ(run(ExchangeLastFmArgs{"admin", "ann", "lb", "TARNWICK_LASTFM_TOKEN"}),
              "! service unavailable");
    EXPECT_TRUE(authorizer->exchanged.empty());
    EXPECT_EQ(run(ExchangeLastFmArgs{"admin", "ann", "fm", "TARNWICK_LASTFM_TOKEN"}),
              "Linked ann to lastfm/fm (any previous authorisation there is withdrawn)\n");
    EXPECT_EQ(authorizer->exchanged, std::vector<std::string>{"tok2"});
    EXPECT_EQ(count("SELECT count(*) FROM scrobble_link WHERE provider = 'lastfm' AND "
                    "destination = 'fm' AND status = 'active'"),
              1);
    ::unsetenv("TARNWICK_LASTFM_TOKEN");
    EXPECT_EQ(run(ExchangeLastFmArgs{"admin", "ann", "fm", "TARNWICK_LASTFM_TOKEN"}),
              "! TARNWICK_LASTFM_TOKEN is required");
}

} // namespace
} // namespace tarnwick::cli
