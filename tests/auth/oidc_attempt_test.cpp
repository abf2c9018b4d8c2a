// The sealed attempt of a provider sign-in, the authorization address, the page to return to,
// the spent-state register and the provider failures' answers.

#include <gtest/gtest.h>

#include <array>

#include "auth/instance_key.hpp"
#include "auth/oidc_attempt.hpp"
#include "util/base64url.hpp"
#include "util/log_capture.hpp"

namespace tarnwick {
namespace {

using auth::Attempt;
using auth::AttemptPurpose;
using auth::LinkTarget;

auth::InstanceKey make_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return auth::InstanceKey(bytes);
}

const std::string s43(43, 'S');
const std::string n43(43, 'N');
const std::string v43(43, 'V');
const std::string b43(43, 'B');
const std::string session_id = "0b6c1e02-3c1d-4c55-9a1f-0e6f2d6f2a11";
const std::string user_id = "8d5f3a9e-1b2c-4d3e-8f40-5a6b7c8d9e0f";
constexpr std::int64_t expires = 1800000000000;

Attempt sample_attempt() {
    Attempt a;
    a.purpose.kind = AttemptPurpose::Kind::Link;
    LinkTarget target;
    target.kind = LinkTarget::Kind::Session;
    target.session_id = *util::Uuid::parse(session_id);
    target.user_id = *util::Uuid::parse(user_id);
    a.purpose.link = target;
    a.state = s43;
    a.nonce = n43;
    a.verifier = v43;
    a.binding_hash = b43;
    a.device_name = "Tarnwick Web";
    a.return_to = "http://127.0.0.1:8080/settings";
    a.expires_at = expires;
    return a;
}

// Seals any plaintext the way the server seals attempts.
std::string seal_text(std::string_view plaintext, const auth::InstanceKey& key) {
    const auto sealed = auth::seal_secret(
        key, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
    std::vector<std::uint8_t> framed(sealed.nonce.begin(), sealed.nonce.end());
    framed.insert(framed.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return util::base64url_encode(framed);
}

std::string labelled(std::string_view json) {
    return std::string(auth::attempt_label) + std::string(json);
}

// The JSON of the sample with `purpose` and the members after it replaced.
std::string with_purpose(std::string_view purpose) {
    return "{\"purpose\":" + std::string(purpose) + ",\"state\":\"" + s43 + "\",\"nonce\":\"" +
           n43 + "\",\"verifier\":\"" + v43 + "\",\"binding_hash\":\"" + b43 +
           "\",\"device_name\":\"d\",\"return_to\":\"http://h/\",\"expires_at\":" +
           std::to_string(expires) + "}";
}

TEST(OidcAttempt, WritesTheFixedJsonForm) {
    EXPECT_EQ(auth::attempt_json(sample_attempt()),
              "{\"purpose\":{\"link\":{\"session\":{\"session_id\":\"" + session_id +
                  "\",\"user_id\":\"" + user_id + "\"}}},\"state\":\"" + s43 + "\",\"nonce\":\"" +
                  n43 + "\",\"verifier\":\"" + v43 + "\",\"binding_hash\":\"" + b43 +
                  "\",\"device_name\":\"Tarnwick Web\",\"return_to\":\"http://127.0.0.1:8080/"
                  "settings\",\"expires_at\":1800000000000}");
}

TEST(OidcAttempt, ReadsOnlyWhatItSealedWhileLive) {
    const auto key = make_key(7);
    const auto other_key = make_key(8);
    const Attempt sample = sample_attempt();
    const std::string flow = auth::seal_attempt(sample, key);
    std::string tampered = flow;
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    std::string inner = flow;
    inner[20] = inner[20] == 'A' ? 'B' : 'A';
    std::string v2_label = labelled(auth::attempt_json(sample));
    v2_label[23] = '2';
    const std::string no_zero =
        "tarnwick/oidc-attempt/v1" + auth::attempt_json(sample); // the label without its 0 byte
    const std::string array_form = "[\"sign_in\",\"" + s43 + "\",\"" + n43 + "\",\"" + v43 +
                                   "\",\"" + b43 + "\",\"d\",\"http://h/\"," +
                                   std::to_string(expires) + "]";
    const std::string reordered = "{\"expires_at\":" + std::to_string(expires) +
                                  ",\"return_to\":\"http://h/\",\"extra\":[1,{}],\"device_name\":"
                                  "\"d\",\"binding_hash\":\"" +
                                  b43 + "\",\"verifier\":\"" + v43 + "\",\"nonce\":\"" + n43 +
                                  "\",\"state\":\"" + s43 + "\",\"purpose\":\"setup\"}";
    const std::string no_return_to = "{\"purpose\":\"sign_in\",\"state\":\"" + s43 +
                                     "\",\"nonce\":\"" + n43 + "\",\"verifier\":\"" + v43 +
                                     "\",\"binding_hash\":\"" + b43 +
                                     "\",\"device_name\":\"d\",\"expires_at\":1}";

    struct Case {
        const char* what;
        std::string flow;
        std::int64_t now;
        std::optional<AttemptPurpose::Kind> reads_as;
    };
    const Case cases[] = {
        {"as sealed", flow, expires - 1, AttemptPurpose::Kind::Link},
        {"at its expiry", flow, expires, std::nullopt},
        {"the tag altered", tampered, 0, std::nullopt},
        {"the ciphertext altered", inner, 0, std::nullopt},
        {"another instance key", auth::seal_attempt(sample, other_key), 0, std::nullopt},
        {"padding appended", flow + "=", 0, std::nullopt},
        {"8,193 characters", std::string(8193, 'A'), 0, std::nullopt},
        {"12 decoded bytes", util::base64url_encode(std::string(12, 'x')), 0, std::nullopt},
        {"another label version", seal_text(v2_label, key), 0, std::nullopt},
        {"the label without its zero byte", seal_text(no_zero, key), 0, std::nullopt},
        {"members in another order, one unknown", seal_text(labelled(reordered), key), 0,
         AttemptPurpose::Kind::Setup},
        {"the array form", seal_text(labelled(array_form), key), 0, AttemptPurpose::Kind::SignIn},
        {"a member missing", seal_text(labelled(no_return_to), key), 0, std::nullopt},
        {"trailing text", seal_text(labelled(reordered + " x"), key), 0, std::nullopt},
        {"sign_in with null", seal_text(labelled(with_purpose("{\"sign_in\":null}")), key), 0,
         AttemptPurpose::Kind::SignIn},
        {"setup with a value", seal_text(labelled(with_purpose("{\"setup\":1}")), key), 0,
         std::nullopt},
        {"a bare link", seal_text(labelled(with_purpose("\"link\"")), key), 0, std::nullopt},
        {"a link to a bare session",
         seal_text(labelled(with_purpose("{\"link\":\"session\"}")), key), 0, std::nullopt},
        {"the session members as an array",
         seal_text(labelled(with_purpose("{\"link\":{\"session\":[\"" + session_id + "\",\"" +
                                         user_id + "\"]}}")),
                   key),
         0, AttemptPurpose::Kind::Link},
        {"a session without its account",
         seal_text(labelled(with_purpose("{\"link\":{\"session\":{\"session_id\":\"" + session_id +
                                         "\"}}}")),
                   key),
         0, std::nullopt},
        {"an invitation",
         seal_text(labelled(with_purpose("{\"link\":{\"invitation\":{\"token_hash\":\"h\"}}}")),
                   key),
         0, AttemptPurpose::Kind::Link},
        {"a purpose object with two members",
         seal_text(labelled(with_purpose("{\"sign_in\":null,\"setup\":null}")), key), 0,
         std::nullopt},
        {"a null purpose", seal_text(labelled(with_purpose("null")), key), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = auth::read_attempt(c.flow, key, c.now);
        ASSERT_EQ(read.has_value(), c.reads_as.has_value());
        if (read) {
            EXPECT_EQ(read->purpose.kind, *c.reads_as);
        }
    }
    EXPECT_EQ(auth::read_attempt(flow, key, 0), sample);
    const auto array_session = auth::read_attempt(
        seal_text(labelled(with_purpose("{\"link\":{\"session\":[\"" + session_id + "\",\"" +
                                        user_id + "\"]}}")),
                  key),
        key, 0);
    ASSERT_TRUE(array_session);
    EXPECT_EQ(array_session->purpose, sample.purpose);
}

TEST(OidcAttempt, BindingMatchesOnlyTheBindingHandedOut) {
    Attempt a = sample_attempt();
    const std::string binding = "b1nd1ngb1nd1ngb1nd1ngb1nd1ngb1nd1ngb1nd1ng";
    a.binding_hash = auth::digest_text(binding);
    EXPECT_EQ(a.binding_hash.size(), 43u);
    EXPECT_TRUE(auth::binding_matches(a, binding));
    EXPECT_FALSE(auth::binding_matches(a, a.binding_hash));
    EXPECT_FALSE(auth::binding_matches(a, binding.substr(0, 42) + "h"));
    EXPECT_FALSE(auth::binding_matches(a, ""));
}

config::OidcSettings settings_with(std::string client_id, std::vector<std::string> scopes) {
    config::OidcSettings s;
    s.issuer = "https://id.example";
    s.client_id = std::move(client_id);
    s.client_secret = "x";
    s.scopes = std::move(scopes);
    s.redirect_url = "http://127.0.0.1:8080/login/oidc";
    return s;
}

TEST(OidcAttempt, AuthorizationAddressKeepsTheEndpointQueryAndSendsExactlyEightPairs) {
    const std::string tail = "&state=st&nonce=no&code_challenge=ch&code_challenge_method=S256";
    struct Case {
        const char* endpoint;
        std::string client_id;
        std::vector<std::string> scopes;
        std::string expected;
    };
    const Case cases[] = {
        {"https://id.example/auth",
         "tarnwick",
         {"openid", "profile"},
         "https://id.example/auth?response_type=code&client_id=tarnwick&redirect_uri=http%3A%2F%"
         "2F127.0.0.1%3A8080%2Flogin%2Foidc&scope=openid+profile" +
             tail},
        {"https://id.example/auth?tenant=a%20b&x",
         "tarnwick",
         {"openid", "email", "groups"},
         "https://id.example/auth?tenant=a%20b&x&response_type=code&client_id=tarnwick&redirect_"
         "uri=http%3A%2F%2F127.0.0.1%3A8080%2Flogin%2Foidc&scope=openid+email+groups" +
             tail},
        {"https://id.example/auth",
         "aZ09*-._ ~/:\xC3\xA9",
         {"openid"},
         "https://id.example/auth?response_type=code&client_id=aZ09*-._+%7E%2F%3A%C3%A9&"
         "redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Flogin%2Foidc&scope=openid" +
             tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(auth::authorization_url(settings_with(c.client_id, c.scopes),
                                          config::parse_url(c.endpoint), "st", "no", "ch"),
                  c.expected);
    }
    // The challenge of a verifier: SHA-256 in base64url (RFC 7636's own example).
    EXPECT_EQ(auth::digest_text("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OidcAttempt, ReturnPathStaysOnThePublicOrigin) {
    const std::string base = "http://127.0.0.1:8080";
    const std::string root = base + "/";
    struct Case {
        const char* what;
        std::string public_url;
        std::optional<std::string> return_to;
        std::string expected;
    };
    const Case cases[] = {
        {"absent", base, std::nullopt, root},
        {"empty", base, "", root},
        {"without a leading slash", base, "settings", root},
        {"another host", base, "//evil.example/x", root},
        {"another host, backslash form", base, "/\\evil.example/x", root},
        {"a tab", base, "/a\tb", root},
        {"DEL", base, "/a\x7F", root},
        {"a C1 control", base, "/a\xC2\x85", root},
        {"over 2048 bytes", base, "/" + std::string(2040, 'a'), root},
        {"a page with its query", base, "/authorize?x=1", base + "/authorize?x=1"},
        {"dot segments and a fragment", base, "/a/../settings#f", base + "/settings#f"},
        {"a public address with a path", "https://music.example/sub/", "/settings",
         "https://music.example/settings"},
        {"a public address with a path, nothing asked", "https://music.example/sub/", std::nullopt,
         "https://music.example/"},
        {"non-ASCII is encoded", base, "/caf\xC3\xA9", base + "/caf%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto asked = c.return_to ? std::optional<std::string_view>(*c.return_to)
                                       : std::optional<std::string_view>();
        EXPECT_EQ(auth::join_return_path(c.public_url, asked), c.expected);
    }
    const std::string at_limit = "/" + std::string(2048 - root.size(), 'a');
    EXPECT_EQ(auth::join_return_path(base, at_limit), base + at_limit);
    EXPECT_EQ(auth::join_return_path(base, at_limit + "a"), root);
}

TEST(OidcAttempt, SpentStatesRecognisesReplaysAndPurgesOnlyAtItsCeiling) {
    test::LogCapture logs;
    auth::SpentStates states;
    using Outcome = auth::SpentStates::Outcome;
    EXPECT_EQ(states.spend("first", 100, 0), Outcome::Recorded);
    EXPECT_EQ(states.spend("first", 100, 0), Outcome::Replayed);
    EXPECT_EQ(logs.count("an OIDC attempt was presented twice"), 1u);
    // Below the ceiling an expired entry stays and still counts as spent.
    EXPECT_EQ(states.spend("first", 100, 500), Outcome::Replayed);

    for (std::size_t i = 1; i < auth::SpentStates::capacity - 1; ++i) {
        ASSERT_EQ(states.spend("live-" + std::to_string(i), 1000, 0), Outcome::Recorded);
    }
    EXPECT_EQ(states.size(), auth::SpentStates::capacity - 1);
    EXPECT_EQ(states.spend("last", 1000, 0), Outcome::Recorded);
    EXPECT_EQ(states.size(), auth::SpentStates::capacity);
    // Full of live entries: new states are refused, replays still recognised.
    EXPECT_EQ(states.spend("new", 1000, 99), Outcome::Full);
    EXPECT_EQ(logs.count("the set of spent OIDC states is full"), 1u);
    EXPECT_EQ(states.spend("live-7", 1000, 99), Outcome::Replayed);
    // At the ceiling, the entry expiring exactly now goes and the new state takes its place.
    EXPECT_EQ(states.spend("new", 1000, 100), Outcome::Recorded);
    EXPECT_EQ(states.size(), auth::SpentStates::capacity);
    // Purged entries are forgotten: once the live ones expire, everything goes at the next purge.
    EXPECT_EQ(states.spend("first", 2000, 100), Outcome::Full);
    EXPECT_EQ(states.spend("first", 2000, 1000), Outcome::Recorded);
    EXPECT_EQ(states.size(), 1u);
}

TEST(OidcAttempt, ProviderFailuresAreLoggedWithTheirReasonAndAnsweredByKind) {
    test::LogCapture logs;
    using auth::ProviderAnswer;
    using auth::ProviderError;
    EXPECT_EQ(auth::token_error(ProviderError::unavailable(auth::ProviderReasons::other_issuer)),
              ProviderAnswer::Unavailable);
    EXPECT_EQ(auth::token_error(ProviderError::code_refused()), ProviderAnswer::Failed);
    EXPECT_EQ(auth::token_error(ProviderError::failed("userinfo names another subject")),
              ProviderAnswer::Failed);
    ASSERT_EQ(logs.all().size(), 3u);
    EXPECT_NE(logs.all()[0].find("the OIDC provider is unavailable"), std::string::npos);
    EXPECT_NE(logs.all()[0].find("the discovery document names another issuer"), std::string::npos);
    EXPECT_NE(logs.all()[1].find("an OIDC sign-in failed"), std::string::npos);
    EXPECT_NE(logs.all()[1].find("the token endpoint refused the code"), std::string::npos);
    EXPECT_NE(logs.all()[2].find("userinfo names another subject"), std::string::npos);
}

} // namespace
} // namespace tarnwick
