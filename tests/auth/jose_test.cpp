// ID tokens signed here with each algorithm, and each broken form, against the checks in their
// order: which group refuses each one.

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <memory>

#include "auth/jose.hpp"
#include "oidc_tokens.hpp"
#include "json/reader.hpp"

namespace tarnwick {
namespace {

using auth::Algorithm;
using auth::CheckGroup;
using test::b64;
using test::KeyPair;
using test::raw_rs;
using test::sign;

const std::string issuer = "https://id.example/realms/home";
const std::string client = "tarnwick";
const std::string nonce = "n0nce-n0nce-n0nce";
constexpr std::int64_t now_ms = 1800000000000;
constexpr std::int64_t now_s = now_ms / 1000;

std::string payload(const std::string& extra = "", std::int64_t exp = now_s + 300,
                    std::int64_t iat = now_s, const std::string& aud = "\"" + client + "\"") {
    return R"({"iss":")" + issuer + R"(","sub":"alice-1","aud":)" + aud + R"(,"exp":)" +
           std::to_string(exp) + R"(,"iat":)" + std::to_string(iat) + R"(,"nonce":")" + nonce +
           "\"" + extra + "}";
}

enum class Signer { RS256, PS256, ES256, ES256Der, EdDSA, HS256, None, Rsa1024 };

struct Keys {
    KeyPair rsa_key = test::rsa(2048, "r1");
    KeyPair small_rsa = test::rsa(1024, "small");
    KeyPair ec_key = test::p256("e1");
    KeyPair ed_key = test::ed25519("d1");
    std::string set() const {
        return R"({"keys":[)" + rsa_key.jwk + "," + small_rsa.jwk + "," + ec_key.jwk + "," +
               ed_key.jwk + R"(,{"kty":"oct","kid":"h","k":")" + b64(client) +
               R"("},{"kty":"XYZ","kid":"q"}]})";
    }
};

Keys& keys() {
    static Keys instance;
    return instance;
}

std::string token(Signer signer, const std::string& header_extra, const std::string& body) {
    std::string alg;
    std::string kid;
    switch (signer) {
    case Signer::RS256:
        alg = "RS256";
        kid = "r1";
        break;
    case Signer::PS256:
        alg = "PS256";
        kid = "r1";
        break;
    case Signer::ES256:
    case Signer::ES256Der:
        alg = "ES256";
        kid = "e1";
        break;
    case Signer::EdDSA:
        alg = "EdDSA";
        kid = "d1";
        break;
    case Signer::HS256:
        alg = "HS256";
        kid = "h";
        break;
    case Signer::None:
        alg = "none";
        break;
    case Signer::Rsa1024:
        alg = "RS256";
        kid = "small";
        break;
    }
    const std::string header = R"({"alg":")" + alg + "\"" +
                               (kid.empty() ? "" : R"(,"kid":")" + kid + "\"") + header_extra + "}";
    const std::string input = b64(header) + "." + b64(body);
    std::vector<unsigned char> signature;
    auto& k = keys();
    switch (signer) {
    case Signer::RS256:
        signature = sign(k.rsa_key.key.get(), EVP_sha256(), false, input);
        break;
    case Signer::PS256:
        signature = sign(k.rsa_key.key.get(), EVP_sha256(), true, input);
        break;
    case Signer::ES256:
        signature = raw_rs(sign(k.ec_key.key.get(), EVP_sha256(), false, input));
        break;
    case Signer::ES256Der:
        signature = sign(k.ec_key.key.get(), EVP_sha256(), false, input);
        break;
    case Signer::EdDSA:
        signature = sign(k.ed_key.key.get(), nullptr, false, input);
        break;
    case Signer::Rsa1024:
        signature = sign(k.small_rsa.key.get(), EVP_sha256(), false, input);
        break;
    case Signer::HS256: {
        unsigned int length = 32;
        signature.resize(32);
        HMAC(EVP_sha256(), client.data(), static_cast<int>(client.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), signature.data(),
             &length);
        break;
    }
    case Signer::None:
        break;
    }
    return input + "." + b64(signature);
}

TEST(Jose, EachAlgorithmVerifiesAndEachBrokenFormFailsInItsGroup) {
    const auto set = auth::read_key_set(keys().set());
    ASSERT_EQ(set.keys.size(), 5u); // the unknown key type is skipped
    const std::vector<Algorithm> accepted{Algorithm::RS256, Algorithm::PS256, Algorithm::ES256,
                                          Algorithm::EdDSA};
    const auth::CheckContext context{issuer, client, &accepted, now_ms, nonce};
    const std::string sub256(256, 's');

    struct Case {
        const char* what;
        std::string text;
        std::optional<CheckGroup> group; // nothing: passes every check
        bool readable = true;
    };
    const Case cases[] = {
        {"RS256", token(Signer::RS256, "", payload()), std::nullopt},
        {"PS256", token(Signer::PS256, "", payload()), std::nullopt},
        {"ES256", token(Signer::ES256, "", payload()), std::nullopt},
        {"EdDSA", token(Signer::EdDSA, "", payload()), std::nullopt},
        {"typ JWT", token(Signer::RS256, R"(,"typ":"JWT")", payload()), std::nullopt},
        {"client id twice in aud",
         token(Signer::RS256, "", payload("", now_s + 300, now_s, R"(["tarnwick","tarnwick"])")),
         std::nullopt},
        {"exp 59 s past", token(Signer::RS256, "", payload("", now_s - 59)), std::nullopt},
        {"iat 60 s ahead", token(Signer::RS256, "", payload("", now_s + 300, now_s + 60)),
         std::nullopt},
        {"alg none", token(Signer::None, "", payload()), CheckGroup::Signature},
        {"HS256 keyed with the client secret", token(Signer::HS256, "", payload()),
         CheckGroup::Signature},
        {"a 1024-bit RSA key", token(Signer::Rsa1024, "", payload()), CheckGroup::Signature},
        {"a DER ES256 signature", token(Signer::ES256Der, "", payload()), CheckGroup::Signature},
        {"kid twice", token(Signer::RS256, R"(,"kid":"other")", payload()), std::nullopt,
         false}, // kid twice: unreadable
        {"iss with a slash",
         token(Signer::RS256, "",
               R"({"iss":")" + issuer + R"(/","sub":"a","aud":"tarnwick","exp":)" +
                   std::to_string(now_s + 300) + R"(,"iat":1,"nonce":")" + nonce + "\"}"),
         CheckGroup::Claim},
        {"another audience too",
         token(Signer::RS256, "", payload("", now_s + 300, now_s, R"(["tarnwick","x"])")),
         CheckGroup::Claim},
        {"exp 60 s past", token(Signer::RS256, "", payload("", now_s - 60)), CheckGroup::Claim},
        {"iat 61 s ahead", token(Signer::RS256, "", payload("", now_s + 300, now_s + 61)),
         CheckGroup::Claim},
        {"no nonce",
         token(Signer::RS256, "",
               R"({"iss":")" + issuer + R"(","sub":"a","aud":"tarnwick","exp":)" +
                   std::to_string(now_s + 300) + R"(,"iat":1})"),
         CheckGroup::Claim},
        {"typ at+jwt", token(Signer::RS256, R"(,"typ":"at+jwt")", payload()), CheckGroup::Claim},
        {"cty", token(Signer::RS256, R"(,"cty":"JWT")", payload()), CheckGroup::Claim},
        {"crit", token(Signer::RS256, R"(,"crit":["exp"])", payload()), CheckGroup::Claim},
        {"groups twice", token(Signer::RS256, "", payload(R"(,"groups":["a"],"groups":["b"])")),
         std::nullopt, false},
        {"a 256-byte sub passes the checks",
         token(Signer::RS256, "",
               R"({"iss":")" + issuer + R"(","sub":")" + sub256 + R"(","aud":"tarnwick","exp":)" +
                   std::to_string(now_s + 300) + R"(,"iat":1,"nonce":")" + nonce + "\"}"),
         std::nullopt},
        {"four parts", token(Signer::RS256, "", payload()) + ".x", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = auth::parse_token(c.text);
        ASSERT_EQ(parsed.has_value(), c.readable);
        if (parsed) {
            EXPECT_EQ(auth::check_token(*parsed, set, context), c.group);
        }
    }
    // An unknown kid finds no key: a signature failure that a fresh key set may cure.
    const std::string header = b64(R"({"alg":"RS256","kid":"other"})");
    const auto unknown = auth::parse_token(header + "." + b64(payload()) + ".AAAA");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(auth::check_token(*unknown, set, context), CheckGroup::Signature);
    // Two eligible keys (no kid, two RSA keys): refused.
    const auto no_kid =
        auth::parse_token(b64(R"({"alg":"RS256"})") + "." + b64(payload()) + ".AAAA");
    ASSERT_TRUE(no_kid);
    EXPECT_EQ(auth::eligible_key(set, Algorithm::RS256, no_kid->header), nullptr);
    // An oct key is never eligible, whatever the header.
    auth::Header hs;
    hs.alg = "HS256";
    hs.kid = "h";
    EXPECT_EQ(auth::eligible_key(set, Algorithm::RS256, hs), nullptr);
}

TEST(Jose, UnreadableTokensSayWhy) {
    const std::string jwe_header = b64(R"({"alg":"RSA-OAEP","enc":"A256GCM"})");
    EXPECT_EQ(auth::unreadable_token_reason(jwe_header + ".a.b.c.d"), auth::encrypted_text);
    EXPECT_EQ(auth::unreadable_token_reason(b64(R"({"alg":"RSA-OAEP"})") + ".a.b.c.d"),
              auth::unreadable_text);
    EXPECT_EQ(auth::unreadable_token_reason("a.b.c.d"), auth::unreadable_text);
    EXPECT_FALSE(auth::parse_token(jwe_header + ".a.b.c.d"));
    // Padding on a part is refused; non-zero leftover bits pass the JWS reader but not the
    // claims reader.
    const std::string good = token(Signer::RS256, "", payload());
    const auto first_dot = good.find('.');
    const auto second_dot = good.find('.', first_dot + 1);
    EXPECT_FALSE(auth::parse_token(good.substr(0, second_dot) + "=" + good.substr(second_dot)));
    EXPECT_TRUE(auth::token_claims(good));
    const auto claims =
        auth::token_claims(token(Signer::RS256, "", payload(R"(,"groups":["a","b"])")));
    ASSERT_TRUE(claims);
    EXPECT_EQ(*auth::find_member(*claims, "groups"), R"(["a","b"])");
}

TEST(Jose, KeySetDocuments) {
    EXPECT_TRUE(auth::read_key_set(R"({"keys":[]})").keys.empty());
    EXPECT_THROW(auth::read_key_set(R"({"other":[]})"), json::DecodeError);
    EXPECT_THROW(auth::read_key_set(R"({"keys":{}})"), json::DecodeError);
    EXPECT_THROW(auth::read_key_set(R"([])"), json::DecodeError);
    const auto set = auth::read_key_set(R"({"keys":[{"kty":"ZZ"},)" + keys().rsa_key.jwk + "]}");
    ASSERT_EQ(set.keys.size(), 1u);
    EXPECT_EQ(set.keys[0].kty, "RSA");
    EXPECT_EQ(set.keys[0].bits, 2048);
}

} // namespace
} // namespace tarnwick
