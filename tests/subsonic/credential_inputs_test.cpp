#include <gtest/gtest.h>

#include "subsonic/credential_inputs.hpp"

namespace tarnwick::subsonic {
namespace {

TEST(SubsonicCredentialInputs, PasswordDecoding) {
    EXPECT_EQ(decode_password_param("enc:"), "");
    EXPECT_EQ(decode_password_param("enc"), "enc");
    EXPECT_EQ(decode_password_param("ENC:41"), "ENC:41");
    EXPECT_EQ(decode_password_param("enc:736563726574"), "secret");
    EXPECT_EQ(decode_password_param("enc:C3A9"), "\xc3\xa9");
    EXPECT_EQ(decode_password_param("plain"), "plain");
    for (const char* bad : {"enc:414", "enc:zz", "enc:ff", "\xff\xfe"}) {
        try {
            decode_password_param(bad);
            ADD_FAILURE() << bad;
        } catch (const SubsonicError& e) {
            EXPECT_EQ(e.code(), 10);
            EXPECT_EQ(e.message(), "Invalid password encoding");
        }
    }
}

TEST(SubsonicCredentialInputs, PrincipalKeepsNoSecret) {
    const auto id = util::Uuid::v4();
    const auto principal = credential_to_principal(
        {"alice", id, storage::rows::AccountRole::Admin, "$argon2id$...", "password123"});
    EXPECT_EQ(principal.username, "alice");
    EXPECT_EQ(principal.account_id, id);
    EXPECT_EQ(principal.role, storage::rows::AccountRole::Admin);
}

TEST(SubsonicCredentialInputs, ClientProbeIsNarrow) {
    struct Case {
        std::string method;
        std::string http;
        std::string query;
        bool probe;
    };
    const std::string q = "c=Symfonium&u=quib&p=quib";
    const Case cases[] = {
        {"ping", "GET", q, true},
        {"ping", "GET", q + "&f=json&v=1.16.1", true},
        {"ping", "POST", q, false},
        {"Ping", "GET", q, false},
        {"getLicense", "GET", q, false},
        {"ping", "GET", q + "&c=Symfonium", false},
        {"ping", "GET", q + "&t=", false},
        {"ping", "GET", q + "&s=x", false},
        {"ping", "GET", q + "&apiKey=k", false},
        {"ping", "GET", "c=Symfonium&u=quab&p=quab", false},
        {"ping", "GET", "c=symfonium&u=quib&p=quib", false},
        {"ping", "GET", "c=Symfonium&u=quib", false},
    };
    for (const auto& c : cases) {
        SubsonicParams params;
        params.append(parse_params(c.query));
        EXPECT_EQ(is_client_probe(c.method, c.http, params), c.probe)
            << c.method << " " << c.http << " " << c.query;
    }
}

} // namespace
} // namespace tarnwick::subsonic
