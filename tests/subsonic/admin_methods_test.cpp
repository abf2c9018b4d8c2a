// The account administration methods: the entry checks before any parameter, createUser's one
// transaction, the Subsonic password rules, and sign-in with what the methods stored.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "front_fixture.hpp"
#include "user_methods_fixture.hpp"

namespace tarnwick::subsonic::testing {
namespace {

class AdminMethods : public UserMethods {
protected:
    // Every row an account administration method could write.
    std::string footprint() {
        return text("SELECT (SELECT count(*) FROM account) || '/' || (SELECT group_concat(role || "
                    "disabled) FROM (SELECT role, disabled FROM account ORDER BY id)) || '/' || "
                    "(SELECT count(*) FROM subsonic_credential) || '/' || (SELECT count(*) FROM "
                    "library_member) || '/' || (SELECT count(*) FROM audit_event)");
    }

    void provider_only() {
        auto config = std::make_shared<config::Config>();
        config->oidc = config::OidcSettings{};
        config->oidc->only = true;
        state.config = config;
    }

    const std::string lib1_text = lib1.to_string();
};

TEST_F(AdminMethods, EntryChecksComeBeforeAnyParameter) {
    const char* methods[] = {"getUser",    "getUsers",   "createUser",
                             "updateUser", "deleteUser", "changePassword"};
    const std::string before = footprint();
    for (const char* method : methods) {
        // Whatever the parameters say; the caller's own entry, but for the two methods every
        // account may call for itself.
        const bool own =
            std::string_view(method) != "getUser" && std::string_view(method) != "changePassword";
        EXPECT_EQ(
            error_of(lis, method, {{"username", own ? "lis" : "root"}, {"musicFolderId", "bad"}}),
            kForbidden)
            << method;
    }
    provider_only();
    struct Case {
        const char* method;
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const Case cases[] = {
        {"createUser", {{"musicFolderId", "bad"}}, kForbidden},
        {"changePassword", {}, kForbidden},
        {"updateUser", {{"password", ""}}, kForbidden},
        {"updateUser", {{"musicFolderId", "bad"}}, kBadUuid},
        {"deleteUser", {}, kMissing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(root, c.method, c.params), c.error) << c.method;
    }
    EXPECT_EQ(attr(call(root, "getUser"), "username"), "root");
    EXPECT_EQ(footprint(), before);
}

TEST_F(AdminMethods, ParameterAndServiceRefusalsWriteNothing) {
    const std::string good = "twelve bytes";
    struct Case {
        const char* method;
        std::vector<ParamPair> params;
        SubsonicError error;
    };
    const Case cases[] = {
        {"createUser", {{"username", "newbie"}}, kMissing},
        {"createUser",
         {{"password", "enc:zz"}, {"username", "newbie"}},
         {10, "Invalid password encoding"}},
        {"createUser", {{"password", good}, {"musicFolderId", "x"}}, kBadUuid},
        {"createUser", {{"password", good}}, kMissing},
        {"createUser",
         {{"password", good}, {"username", "newbie"}, {"adminRole", "yes"}},
         kBadBoolean},
        {"createUser", {{"password", "eleven byte"}, {"username", "newbie"}}, kInvalid},
        {"createUser", {{"password", good}, {"username", "   "}}, kInvalid},
        {"createUser", {{"password", good}, {"username", "new bie"}}, kInvalid},
        {"createUser", {{"password", good}, {"username", "LIS"}}, kConflict},
        {"createUser",
         {{"password", good}, {"username", "newbie"}, {"musicFolderId", Uuid::v4().to_string()}},
         kNotFound},
        {"changePassword", {{"username", "lis"}}, kMissing},
        {"changePassword", {{"password", good}}, kMissing},
        {"changePassword", {{"password", "short"}, {"username", "nobody"}}, kInvalid},
        {"changePassword", {{"password", good}, {"username", "nobody"}}, kNotFound},
        {"changePassword", {{"password", good}, {"username", "lis"}}, kNotFound}, // no credential
        {"updateUser", {{"password", "short"}, {"username", "lis"}}, kInvalid},
        {"updateUser", {{"adminRole", "true"}}, kMissing},
        {"updateUser", {{"username", "lis"}, {"locked", "2"}}, kBadBoolean},
        {"updateUser", {{"username", "nobody"}, {"adminRole", "true"}}, kNotFound},
        {"updateUser", {{"username", "root"}, {"adminRole", "false"}}, kForbidden},
        {"updateUser", {{"username", "root"}, {"locked", "true"}}, kForbidden},
        {"deleteUser", {{"username", "root"}}, kForbidden},
        {"deleteUser", {{"username", "nobody"}}, kNotFound},
        {"getUser", {{"username", "nobody"}}, kNotFound},
    };
    const std::string before = footprint();
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(root, c.method, c.params), c.error) << c.method;
        EXPECT_EQ(footprint(), before) << c.method;
    }
    // An account that owns a library stays.
    cat.exec("UPDATE library SET owner_user_id = ? WHERE id = ?", {lis_id.to_string(), lib1_text});
    EXPECT_EQ(error_of(root, "deleteUser", {{"username", "lis"}}), kConflict);
}

TEST_F(AdminMethods, CreateUserWritesOneAccountWithEverythingItNeeds) {
    const auto answer = call(root, "createUser",
                             {{"password", "correcthorse1"},
                              {"musicFolderId", lib1_text},
                              {"musicFolderId", lib1_text},
                              {"username", " newbie "},
                              {"adminRole", "false"}});
    EXPECT_EQ(answer.name(), "user");
    const auto user = call(root, "getUser", {{"username", "NEWBIE"}});
    expect_attributes(user,
                      {{"username", "newbie"}, {"adminRole", "false"}, {"streamRole", "true"}});
    ASSERT_EQ(child_names(user), std::vector<std::string>{"folder"});
    EXPECT_EQ(user.children()[0].text(), lib1_text);
    EXPECT_EQ(text("SELECT a.role || ':' || (SELECT count(*) FROM subsonic_credential c WHERE "
                   "c.user_id = a.id) || ':' || (SELECT group_concat(role) FROM library_member m "
                   "WHERE m.user_id = a.id) FROM account a WHERE a.username = 'newbie'"),
              "user:1:listener");
    EXPECT_EQ(text("SELECT kind || ':' || (actor_user_id = '" + root_id.to_string() +
                   "') FROM audit_event WHERE subject_id = (SELECT id FROM account WHERE "
                   "username = 'newbie')"),
              "subsonic.user_created:1");
    // The web password is a random one nobody was told.
    EXPECT_EQ(text("SELECT substr(password_hash, 1, 10) FROM account WHERE username = 'newbie'"),
              "$argon2id$");

    // Without `musicFolderId` a listener of every library; an administrator when asked.
    call(root, "createUser",
         {{"password", "correcthorse1"}, {"username", "boss"}, {"adminRole", "true"}});
    const auto boss = call(root, "getUser", {{"username", "boss"}});
    expect_attributes(boss, {{"adminRole", "true"}, {"settingsRole", "true"}});
    EXPECT_EQ(boss.children().size(), 2u);
    EXPECT_EQ(call(root, "getUsers").children().size(), 5u);
}

TEST_F(AdminMethods, ACallerDemotedWhileWaitingForTheLockCreatesNothing) {
    for (const char* method : {"createUser", "changePassword"}) {
        cat.exec("UPDATE account SET role = 'admin' WHERE id = ?", {root_id.to_string()});
        const std::string before = footprint();
        auto lock = storage::write_lock(*state.db);
        std::optional<SubsonicError> answer;
        std::thread request([&] {
            answer = error_of(root, method, {{"password", "correcthorse1"}, {"username", "root"}});
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (storage::write_lock_queue(*state.db) < 2 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cat.exec("UPDATE account SET role = 'user' WHERE id = ?", {root_id.to_string()});
        const std::string demoted = footprint();
        lock.unlock();
        request.join();
        EXPECT_EQ(answer, kForbidden) << method;
        EXPECT_EQ(footprint(), demoted) << method;
        EXPECT_NE(footprint(), before) << method;
    }
}

// MD5 of the text as lower-case hexadecimal: the Subsonic token of a password and a salt.
std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        constexpr char hex[] = "0123456789abcdef";
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

TEST_F(SubsonicFront, AccountsMadeAndChangedBySubsonicSignIn) {
    const auto rest = [&](const std::string& method, const std::string& query,
                          const std::string& who) {
        return json_outcome(get("/rest/" + method + "?f=json&" + who + "&" + query).body);
    };
    const std::string alice_by_key = "apiKey=" + alice_key;
    EXPECT_EQ(rest("createUser", "username=newbie&password=correcthorse1", alice_by_key).first, -1);
    const auto token = md5_hex("correcthorse1a1b2c3");
    EXPECT_EQ(rest("ping", "", "u=newbie&s=a1b2c3&t=" + token).first, -1);
    EXPECT_EQ(rest("createUser", "username=other&password=correcthorse1", "apiKey=" + bob_key),
              (std::pair<int, std::string>{50, "User is not authorized for the given operation"}));

    // A new Subsonic password: the key stays, the old password goes.
    EXPECT_EQ(rest("changePassword",
                   "username=BOB&password=enc:" + std::string("6e657720736563726574212121"),
                   alice_by_key)
                  .first,
              -1);
    EXPECT_EQ(rest("ping", "", "apiKey=" + bob_key).first, -1);
    EXPECT_EQ(rest("ping", "", "u=bob&p=new+secret%21%21%21").first, -1);
    EXPECT_EQ(rest("ping", "", "u=bob&p=bob%27s+secret").first, 40);
}

// A member reads its own entry and changes its own Subsonic password; another account's stays
// the administrators' alone, with their error, and nothing of it changes.
TEST_F(AdminMethods, AMemberReadsItselfAndChangesItsOwnPasswordOnly) {
    call(root, "createUser",
         {{"password", "correcthorse1"}, {"username", "member"}, {"musicFolderId", lib1_text}});
    const SubsonicPrincipal member{"member",
                                   *Uuid::parse(text("SELECT id FROM account WHERE username = "
                                                     "'member'")),
                                   storage::rows::AccountRole::User};
    for (const std::vector<ParamPair>& params :
         {std::vector<ParamPair>{}, {{"username", "member"}}, {{"username", "MEMBER"}}}) {
        const auto own = call(member, "getUser", params);
        expect_attributes(own, {{"username", "member"}, {"adminRole", "false"}});
        ASSERT_EQ(child_names(own), std::vector<std::string>{"folder"});
    }
    EXPECT_EQ(error_of(member, "getUser", {{"username", "root"}}), kForbidden);
    EXPECT_EQ(error_of(member, "getUser", {{"username", "nobody"}}), kForbidden);

    const auto sealed = [&](const char* name) {
        return text("SELECT hex(password_ciphertext) FROM subsonic_credential WHERE user_id = "
                    "(SELECT id FROM account WHERE username = '" +
                    std::string(name) + "')");
    };
    call(root, "createUser", {{"password", "unchanged1234"}, {"username", "other"}});
    const std::string other_before = sealed("other");
    const std::string before = sealed("member");
    EXPECT_EQ(
        error_of(member, "changePassword", {{"username", "other"}, {"password", "take over!!!"}}),
        kForbidden);
    EXPECT_EQ(error_of(member, "changePassword", {{"username", "member"}, {"password", "short"}}),
              kInvalid);
    EXPECT_EQ(error_of(member, "changePassword", {{"password", "long enough 1"}}), kMissing);
    EXPECT_EQ(sealed("other"), other_before);
    EXPECT_EQ(sealed("member"), before);
    EXPECT_EQ(
        call(member, "changePassword", {{"username", "Member"}, {"password", "long enough 1"}})
            .name(),
        "changePassword");
    EXPECT_NE(sealed("member"), before);
    EXPECT_EQ(sealed("other"), other_before);

    // A disabled account changes nothing, even of itself.
    cat.exec("UPDATE account SET disabled = 1 WHERE username = 'member'");
    const std::string changed = sealed("member");
    EXPECT_EQ(
        error_of(member, "changePassword", {{"username", "member"}, {"password", "long enough 2"}}),
        kNotFound);
    EXPECT_EQ(sealed("member"), changed);
    EXPECT_EQ(error_of(member, "getUser"), kNotFound);
}

} // namespace
} // namespace tarnwick::subsonic::testing
