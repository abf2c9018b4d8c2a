// Identity links through the API: the account's own link and its removal, the administrators'
// invitations, links and unlinks, and provider-only mode's answers to each.

#include <array>

#include "api/admin_users_fixture.hpp"

#include "remote/oidc/oidc_provider.hpp"

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

class OidcLinkRoutes : public AdminUsersRoutes {
protected:
    void SetUp() override {
        AdminUsersRoutes::SetUp();
        lis_id = user("lis");
        lis = sessions[lis_id];
    }

    // A provider as boot builds it (nothing is asked of it), with the public address.
    void with_provider(bool only = false) {
        configure_provider(only, false);
        config::OidcSettings settings = *state.config->oidc;
        settings.name = "single sign-on";
        settings.client_id = "tarnwick";
        settings.client_secret = "secret";
        settings.redirect_url = "http://tw.test/login/oidc";
        state.public_url = "http://tw.test//";
        state.oidc = remote::oidc::build(settings, "http://tw.test", state.instance_key, 10s);
        rebuild();
    }

    // A session of the account with the given origin, as the provider, a grant or an older
    // server would have opened it.
    Headers session_of(const std::string& account_id, storage::rows::SessionOrigin origin) {
        const auto issued = auth::open_session_for(
            *state.auth, util::Uuid::parse_any(account_id).value(), "dev", {}, origin);
        return bearer(issued.access_token);
    }

    void link(const std::string& account_id, std::string_view subject) {
        sql("INSERT INTO account_oidc_identity (issuer, subject, user_id, created_at) VALUES ('" +
            std::string(issuer) + "', '" + std::string(subject) + "', '" + account_id + "', 5)");
    }

    std::int64_t links_of(const std::string& account_id) {
        return count("SELECT COUNT(*) FROM account_oidc_identity WHERE user_id = '" + account_id +
                     "'");
    }

    static std::string password(std::string_view text) {
        return R"({"password":")" + std::string(text) + "\"}";
    }

    Headers lis;
    std::string lis_id;
};

TEST_F(OidcLinkRoutes, WithoutAProviderBothOwnLinkRoutesAnswer404BeforeAnyCredential) {
    EXPECT_EQ(call("GET", "/api/v2/account/oidc").status, 404);
    EXPECT_EQ(call("DELETE", "/api/v2/account/oidc", password("x")).status, 404);
    EXPECT_EQ(call("GET", "/api/v2/account/oidc", {}, lis).status, 404);
    // The body is read first: an undecodable one is the reader's refusal, provider or not.
    EXPECT_EQ(call("DELETE", "/api/v2/account/oidc", "{}").status, 422);
}

TEST_F(OidcLinkRoutes, OwnLinkShowsTheLinkAndWhetherTheProviderMadeTheAccount) {
    with_provider();
    EXPECT_EQ(call("GET", "/api/v2/account/oidc").status, 401);
    auto answer = call("GET", "/api/v2/account/oidc", {}, lis);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body,
              R"({"provider":"single sign-on","link":null,"created_by_provider":false})");

    link(lis_id, "s-lis");
    sql("INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at) VALUES ('" +
        lis_id + "', 'oidc.account_created', '" + lis_id + "', 5)");
    answer = call("GET", "/api/v2/account/oidc", {}, lis);
    EXPECT_EQ(answer.body, R"({"provider":"single sign-on","link":{"subject":"s-lis",)"
                           R"("linked_at":5,"last_sign_in_at":null},"created_by_provider":true})");
    // An unlink leaves the account's origin as it was.
    sql("DELETE FROM account_oidc_identity");
    answer = call("GET", "/api/v2/account/oidc", {}, lis);
    EXPECT_EQ(answer.body,
              R"({"provider":"single sign-on","link":null,"created_by_provider":true})");
    // A link under an earlier issuer is not this provider's.
    sql("INSERT INTO account_oidc_identity (issuer, subject, user_id, created_at) VALUES "
        "('https://old.example', 's', '" +
        lis_id + "', 1)");
    EXPECT_EQ(member(call("GET", "/api/v2/account/oidc", {}, lis).body, "provider"),
              "single sign-on");
    EXPECT_NE(call("GET", "/api/v2/account/oidc", {}, lis).body.find("\"link\":null"),
              std::string::npos);
}

TEST_F(OidcLinkRoutes, OwnUnlinkTakesOnlyASessionAPersonOpenedAndItsPassword) {
    with_provider();
    const std::string token = own_token(lis, R"(["write"])");
    const std::map<std::string, Headers> credentials{
        {"api token", bearer(token)},
        {"delegated", session_of(lis_id, storage::rows::SessionOrigin::Delegated)},
        {"legacy", session_of(lis_id, storage::rows::SessionOrigin::Legacy)},
        {"password", lis},
        {"oidc", session_of(lis_id, storage::rows::SessionOrigin::Oidc)},
    };
    for (const char* kind : {"api token", "delegated", "legacy"}) {
        link(lis_id, "s-lis");
        const auto answer = call("DELETE", "/api/v2/account/oidc", password("correct horse 1"),
                                 credentials.at(kind));
        EXPECT_EQ(answer.status, 403) << kind;
        EXPECT_EQ(member(answer.body, "code"), "interactive_session_required") << kind;
        EXPECT_EQ(links_of(lis_id), 1) << kind;
        sql("DELETE FROM account_oidc_identity");
    }
    for (const char* kind : {"password", "oidc"}) {
        link(lis_id, "s-lis");
        const auto wrong =
            call("DELETE", "/api/v2/account/oidc", password("wrong horse 1"), credentials.at(kind));
        EXPECT_EQ(wrong.status, 403) << kind;
        EXPECT_EQ(member(wrong.body, "code"), "password_incorrect") << kind;
        const auto right = call("DELETE", "/api/v2/account/oidc", password("correct horse 1"),
                                credentials.at(kind));
        EXPECT_EQ(right.status, 204) << kind << right.body;
        EXPECT_EQ(links_of(lis_id), 0) << kind;
        EXPECT_EQ(call("DELETE", "/api/v2/account/oidc", password("correct horse 1"),
                       credentials.at(kind))
                      .status,
                  404)
            << kind;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'oidc.unlinked' AND "
                    "actor_user_id = '" +
                    lis_id + "' AND subject_id = '" + lis_id + "'"),
              2);
    // The session used stays valid.
    EXPECT_EQ(call("GET", "/api/v2/account/oidc", {}, lis).status, 200);
}

TEST_F(OidcLinkRoutes, OwnUnlinkIsThrottledLikeAWebSignIn) {
    with_provider();
    link(lis_id, "s-lis");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(call("DELETE", "/api/v2/account/oidc", password("wrong horse 1"), lis).status,
                  403);
    }
    const auto refused = call("DELETE", "/api/v2/account/oidc", password("correct horse 1"), lis);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(member(refused.body, "code"), "too_many_attempts");
    EXPECT_EQ(refused.headers.get("retry-after").value_or(""), "60");
    EXPECT_EQ(links_of(lis_id), 1);
}

TEST_F(OidcLinkRoutes, InvitationIsAnAddressWhoseFragmentIsTheStoredDigest) {
    EXPECT_EQ(call("POST", "/api/v2/admin/users/lis/oidc/invitation", {}, admin).status, 404);
    with_provider();
    const auto first = call("POST", "/api/v2/admin/users/LIS/oidc/invitation", {}, admin);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string address = member(first.body, "address");
    const std::string prefix = "http://tw.test/login/oidc/invitation#";
    ASSERT_EQ(address.substr(0, prefix.size()), prefix);
    const std::string secret = address.substr(prefix.size());
    EXPECT_EQ(secret.size(), 43u);
    EXPECT_EQ(text("SELECT hex(token_hash) FROM account_oidc_invitation"),
              hex(auth::sha256(secret)));
    EXPECT_EQ(
        first.body.find("\"expires_at\":" + text("SELECT expires_at FROM account_oidc_invitation")),
        first.body.find("\"expires_at\":"));
    EXPECT_EQ(count("SELECT expires_at - created_at FROM account_oidc_invitation"), 86400000);

    const auto second = call("POST", "/api/v2/admin/users/lis/oidc/invitation", {}, admin);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_oidc_invitation"), 1);
    EXPECT_EQ(text("SELECT hex(token_hash) FROM account_oidc_invitation"),
              hex(auth::sha256(member(second.body, "address").substr(prefix.size()))));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'oidc.invitation_issued'"), 2);

    EXPECT_EQ(call("POST", "/api/v2/admin/users/lis/oidc/invitation", {}, lis).status, 403);
    EXPECT_EQ(call("POST", "/api/v2/admin/users/nobody/oidc/invitation", {}, admin).status, 404);
}

TEST_F(OidcLinkRoutes, AdministratorsLinkBySubjectAsSentAndUnlink) {
    const std::string path = "/api/v2/admin/users/lis/oidc";
    // Without a provider the 404 comes before the subject rule.
    EXPECT_EQ(call("PUT", path, R"({"subject":"a\tb"})", admin).status, 404);
    with_provider();
    struct Case {
        std::string subject; // JSON text
        int status;
    };
    const Case cases[] = {
        {"\"\"", 422},
        {"\"" + std::string(256, 'a') + "\"", 422},
        {"\"" +
             [] {
                 std::string s;
                 for (int i = 0; i < 128; ++i) {
                     s += "\xc3\xa9";
                 }
                 return s;
             }() +
             "\"",
         422},
        {"\"a\\tb\"", 422},
        {"\"a\\nb\"", 422},
        {"\"a\\u007fb\"", 422},
        {"\"a\\u0085b\"", 422},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("PUT", path, R"({"subject":)" + c.subject + "}", admin).status, c.status)
            << c.subject;
    }
    // The subject rule comes before the account is looked up.
    EXPECT_EQ(call("PUT", "/api/v2/admin/users/nobody/oidc", R"({"subject":""})", admin).status,
              422);
    EXPECT_EQ(call("PUT", "/api/v2/admin/users/nobody/oidc", R"({"subject":"x"})", admin).status,
              404);
    EXPECT_EQ(links_of(lis_id), 0);

    EXPECT_EQ(call("PUT", "/api/v2/admin/users/LIS/oidc", R"({"subject":"  s 1 "})", admin).status,
              204);
    EXPECT_EQ(text("SELECT subject FROM account_oidc_identity"), "  s 1 ");
    EXPECT_EQ(text("SELECT actor_user_id FROM audit_event WHERE kind = 'oidc.linked'"), root_id);
    const auto again = call("PUT", path, R"({"subject":"  s 1 "})", admin);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(member(again.body, "code"), "oidc_link_conflict");
    EXPECT_EQ(call("PUT", path, R"({"subject":"other"})", admin).status, 409);
    const std::string exactly_255(255, 'b');
    const std::string dora = user("dora");
    EXPECT_EQ(
        call("PUT", "/api/v2/admin/users/dora/oidc", R"({"subject":")" + exactly_255 + "\"}", admin)
            .status,
        204);
    EXPECT_EQ(call("PUT", path, R"({"subject":"x"})", lis).status, 403);

    EXPECT_EQ(call("DELETE", path, {}, lis).status, 403);
    EXPECT_EQ(call("DELETE", path, "ignored body", admin).status, 204);
    EXPECT_EQ(call("DELETE", path, {}, admin).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_event WHERE kind = 'oidc.unlinked'"), 1);
    EXPECT_EQ(links_of(dora), 1);
}

TEST_F(OidcLinkRoutes, BodiesAreReadBeforeTheCredential) {
    with_provider();
    auto request = api_request("PUT", "/api/v2/admin/users/lis/oidc", R"({"subject":"x"})");
    request.headers.set("content-type", "text/plain");
    EXPECT_EQ(app->handle(std::move(request)).status, 415);
    EXPECT_EQ(call("PUT", "/api/v2/admin/users/lis/oidc", "{").status, 400);
    EXPECT_EQ(call("PUT", "/api/v2/admin/users/lis/oidc", R"({"subject":1})").status, 422);
    EXPECT_EQ(call("PUT", "/api/v2/admin/users/lis/oidc", R"({"subject":"x"})").status, 401);
}

TEST_F(OidcLinkRoutes, ProviderOnlyAdmitsOnlyProviderSessionsExceptToTheUnlink) {
    const std::string admin_token = own_token(admin, "[]");
    link(lis_id, "s-lis");
    with_provider(true);
    const Headers token = bearer(admin_token);
    for (const auto& credential : {token, admin}) {
        const auto invitation =
            call("POST", "/api/v2/admin/users/lis/oidc/invitation", {}, credential);
        EXPECT_EQ(invitation.status, 403);
        EXPECT_EQ(member(invitation.body, "code"), "provider_sign_in_required");
        const auto linked =
            call("PUT", "/api/v2/admin/users/root/oidc", R"({"subject":"r"})", credential);
        EXPECT_EQ(member(linked.body, "code"), "provider_sign_in_required");
    }
    // A non-administrator is refused as such first.
    EXPECT_EQ(
        member(call("PUT", "/api/v2/admin/users/lis/oidc", R"({"subject":"r"})", lis).body, "code"),
        "forbidden");
    EXPECT_EQ(call("DELETE", "/api/v2/admin/users/lis/oidc", {}, token).status, 204);

    const Headers provider_admin = session_of(root_id, storage::rows::SessionOrigin::Oidc);
    EXPECT_EQ(call("POST", "/api/v2/admin/users/lis/oidc/invitation", {}, provider_admin).status,
              200);
    EXPECT_EQ(
        call("PUT", "/api/v2/admin/users/lis/oidc", R"({"subject":"r"})", provider_admin).status,
        204);
}

} // namespace
} // namespace tarnwick::test
