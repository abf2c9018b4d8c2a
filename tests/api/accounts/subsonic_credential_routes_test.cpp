// The Subsonic credential endpoints: an administrator sets and revokes, the account reads,
// rotates and revokes its own; the stored row holds the sealed password and the key's digest.

#include <array>

#include "api/admin_users_fixture.hpp"

#include "services/accounts/api_tokens.hpp"
#include "storage/accounts/account_store.hpp"
#include "util/service_error.hpp"

namespace tarnwick::test {
namespace {

class SubsonicCredentialRoutes : public AdminUsersRoutes {
protected:
    void SetUp() override {
        AdminUsersRoutes::SetUp();
        lis_id = user("lis");
        lis = sessions[lis_id];
    }

    static std::string body(std::string_view secret) {
        return R"({"password":")" + std::string(secret) + "\"}";
    }

    Headers lis;
    std::string lis_id;
};

TEST_F(SubsonicCredentialRoutes, SetRotateAndRevokeKeepTheRowSealedAndAudited) {
    EXPECT_EQ(call("GET", "/api/v2/subsonic-credential", {}, lis).body, "null");

    const auto set =
        call("PUT", "/api/v2/admin/users/LIS/subsonic-credential", body("twelve bytes"), admin);
    ASSERT_EQ(set.status, 200) << set.body;
    const std::string first_key = member(set.body, "api_key");
    EXPECT_EQ(first_key.size(), 48u);
    EXPECT_EQ(first_key.substr(0, 5), "twsk_");

    // The password is sealed (its 12 bytes plus the tag) and opens to what was sent; only the
    // key's digest is kept.
    EXPECT_EQ(count("SELECT length(password_ciphertext) FROM subsonic_credential"), 28);
    EXPECT_EQ(text("SELECT hex(api_key_hash) FROM subsonic_credential"),
              hex(auth::sha256(first_key)));
    EXPECT_EQ(subsonic_password(), "twelve bytes");

    const auto created_at = count("SELECT created_at FROM subsonic_credential");
    EXPECT_EQ(count("SELECT updated_at FROM subsonic_credential"), created_at);
    const auto status = call("GET", "/api/v2/subsonic-credential", {}, lis);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"created_at":)" + std::to_string(created_at) + R"(,"updated_at":)" +
                               std::to_string(created_at) + "}");

    // Four three-byte characters are twelve bytes.
    const auto rotated =
        call("PUT", "/api/v2/subsonic-credential", body("\u20ac\u20ac\u20ac\u20ac"), lis);
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    const std::string second_key = member(rotated.body, "api_key");
    EXPECT_NE(second_key, first_key);
    EXPECT_EQ(text("SELECT hex(api_key_hash) FROM subsonic_credential"),
              hex(auth::sha256(second_key)));
    EXPECT_EQ(count("SELECT created_at FROM subsonic_credential"), created_at);

    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'subsonic.credential_set' "
                    "AND actor_user_id <> '" +
                    lis_id + "' AND subject_id = '" + lis_id + "'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = "
                    "'subsonic.credential_rotated' AND actor_user_id = '" +
                    lis_id + "' AND subject_id = '" + lis_id + "' AND details_json = '{}'"),
              1);

    EXPECT_EQ(call("DELETE", "/api/v2/subsonic-credential", {}, lis).status, 204);
    EXPECT_EQ(call("DELETE", "/api/v2/subsonic-credential", {}, lis).status, 404);
    EXPECT_EQ(call("DELETE", "/api/v2/admin/users/lis/subsonic-credential", {}, admin).status, 404);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind = 'subsonic.credential_revoked'"),
              1);
    EXPECT_EQ(call("PUT", "/api/v2/subsonic-credential", body("twelve bytes"), lis).status, 404);
    EXPECT_EQ(count("SELECT count(*) FROM subsonic_credential"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind LIKE 'subsonic.%'"), 3);
}

TEST_F(SubsonicCredentialRoutes, RefusalsAnswerInTheirOrderAndWriteNothing) {
    ASSERT_EQ(
        call("PUT", "/api/v2/admin/users/lis/subsonic-credential", body("twelve bytes"), admin)
            .status,
        200);
    const Headers write_token = bearer(own_token(lis, R"(["write"])"));
    const Headers read_token = bearer(own_token(lis, R"(["read"])"));

    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        const Headers* caller;
        int status;
        std::string_view code;
    };
    const std::string own = "/api/v2/subsonic-credential";
    const std::string admins = "/api/v2/admin/users/lis/subsonic-credential";
    const Case cases[] = {
        {"11-byte own password", "PUT", own, body("eleven byte"), &lis, 422, "validation_error"},
        {"11-byte set password", "PUT", admins, body("eleven byte"), &admin, 422,
         "validation_error"},
        {"short password before unknown name", "PUT",
         "/api/v2/admin/users/nobody/subsonic-credential", body("eleven byte"), &admin, 422,
         "validation_error"},
        {"unknown name", "PUT", "/api/v2/admin/users/nobody/subsonic-credential",
         body("twelve bytes"), &admin, 404, "not_found"},
        {"rotation through a write token", "PUT", own, body("twelve bytes"), &write_token, 403,
         "forbidden"},
        {"rotation through a read token", "PUT", own, body("twelve bytes"), &read_token, 403,
         "forbidden"},
        {"revoke through a read token", "DELETE", own, {}, &read_token, 403, "forbidden"},
        {"a user setting", "PUT", admins, body("twelve bytes"), &lis, 403, "forbidden"},
        {"a user revoking", "DELETE", admins, {}, &lis, 403, "forbidden"},
        // The body reader's own plain-text answer.
        {"malformed body", "PUT", own, R"({"password":12})", &lis, 422, ""},
    };
    const std::string before = text("SELECT hex(api_key_hash) FROM subsonic_credential");
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body, *c.caller);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(member(answer.body, "code"), c.code) << c.what << ": " << answer.body;
    }
    EXPECT_EQ(text("SELECT hex(api_key_hash) FROM subsonic_credential"), before);
    EXPECT_EQ(call("GET", own, {}, read_token).status, 200);
    // Revoking hands on no authority: a write token may shut its own account's access.
    EXPECT_EQ(call("DELETE", own, {}, write_token).status, 204);
}

TEST_F(SubsonicCredentialRoutes, EveryRouteAnswersConflictWhileSubsonicIsOff) {
    state.subsonic_enabled = false;
    rebuild();
    const std::pair<std::string, std::string> routes[] = {
        {"GET", "/api/v2/subsonic-credential"},
        {"PUT", "/api/v2/subsonic-credential"},
        {"DELETE", "/api/v2/subsonic-credential"},
        {"PUT", "/api/v2/admin/users/lis/subsonic-credential"},
        {"DELETE", "/api/v2/admin/users/lis/subsonic-credential"},
    };
    for (const auto& [method, path] : routes) {
        const auto answer = call(method, path, method == "PUT" ? body("twelve bytes") : "", admin);
        EXPECT_EQ(answer.status, 409) << method << " " << path;
        EXPECT_EQ(member(answer.body, "code"), "subsonic_disabled");
    }
    // The body reader still answers first.
    EXPECT_EQ(call("PUT", "/api/v2/subsonic-credential", "{}", admin).status, 422);
}

// The administrator's writes check the actor again inside their transaction: one demoted
// between the route's check and the lock writes nothing. A target deleted meanwhile is NotFound.
// (A refused check throws ServiceError::Forbidden; the routes answer it like their first check.)
TEST_F(SubsonicCredentialRoutes, WritersRecheckTheActorAndTheTargetUnderTheLock) {
    const auto root = storage::accounts::find_by_username(*state.db, "root");
    ASSERT_TRUE(root);
    const std::array<std::uint8_t, 12> nonce{};
    const std::array<std::uint8_t, 28> sealed{};
    auth::Digest digest{};
    const storage::accounts::NewCredential credential{nonce, sealed, digest};
    const auto lis_uuid = *util::Uuid::parse_any(lis_id);

    sql("UPDATE account SET role = 'user' WHERE username = 'root'");
    EXPECT_THROW(storage::accounts::set_credential(*state.db, root->id, lis_uuid, credential, 5,
                                                   storage::accounts::ActorCheck::Admin),
                 util::ServiceError);
    EXPECT_EQ(count("SELECT count(*) FROM subsonic_credential"), 0);
    sql("UPDATE account SET role = 'admin', disabled = 1 WHERE username = 'root'");
    EXPECT_THROW(storage::accounts::set_credential(*state.db, root->id, lis_uuid, credential, 5,
                                                   storage::accounts::ActorCheck::Admin),
                 util::ServiceError);
    sql("UPDATE account SET disabled = 0 WHERE username = 'root'");
    storage::accounts::set_credential(*state.db, root->id, lis_uuid, credential, 5,
                                      storage::accounts::ActorCheck::Admin);
    sql("UPDATE account SET role = 'user' WHERE username = 'root'");
    EXPECT_THROW(storage::accounts::revoke_credential(*state.db, root->id, lis_uuid, 6,
                                                      storage::accounts::ActorCheck::Admin),
                 util::ServiceError);
    // The administrator's token writes follow the same rule.
    EXPECT_THROW(services::accounts::create_api_token(*state.db, root->id, lis_uuid, "player", {},
                                                      std::nullopt,
                                                      storage::accounts::ActorCheck::Admin),
                 util::ServiceError);
    EXPECT_EQ(count("SELECT count(*) FROM api_token"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM subsonic_credential"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind LIKE 'subsonic.%'"), 1);

    digest[0] = 1; // the digest is unique among rows
    try {
        storage::accounts::set_credential(*state.db, root->id, util::Uuid::v4(), credential, 7);
        ADD_FAILURE() << "a missing account was given a credential";
    } catch (const util::ServiceError& e) {
        EXPECT_EQ(e.kind(), util::ServiceError::Kind::NotFound);
    }
    EXPECT_EQ(count("SELECT count(*) FROM audit_event WHERE kind LIKE 'subsonic.%'"), 1);
}

} // namespace
} // namespace tarnwick::test
