#include "auth/jose.hpp"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cmath>

#include "auth/security.hpp"
#include "util/base64url.hpp"
#include "json/fit.hpp"
#include "json/reader.hpp"

namespace tarnwick::auth {

namespace {

constexpr std::string_view known_algorithms[] = {
    "none",  "HS256", "HS384", "HS512", "RS256", "RS384", "RS512",
    "ES256", "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA",
};
constexpr std::string_view encryption_algorithms[] = {
    "A128CBC-HS256", "A192CBC-HS384", "A256CBC-HS512", "A128GCM", "A192GCM", "A256GCM",
};

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::string> string_value(std::string_view raw) {
    try {
        json::Reader reader(raw);
        const auto c = reader.peek_significant();
        if (!c || *c != '"') {
            return std::nullopt;
        }
        std::string text = reader.read_string();
        json::expect_end(reader);
        return text;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<double> number_value(std::string_view raw) {
    try {
        json::Reader reader(raw);
        const auto c = reader.peek_significant();
        if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) {
            return std::nullopt;
        }
        const auto number = reader.read_number();
        const double value = reader.number_value(number);
        json::expect_end(reader);
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// One text, or an array of texts.
std::optional<std::vector<std::string>> audience_value(std::string_view raw) {
    if (auto one = string_value(raw)) {
        return std::vector<std::string>{std::move(*one)};
    }
    std::string error;
    auto list = json::read_string_array(raw, &error);
    if (!list) {
        return std::nullopt;
    }
    return list;
}

// An optional string member: absent is fine, any other type is not.
bool optional_string(const Members& members, std::string_view name,
                     std::optional<std::string>& out) {
    const std::string* raw = find_member(members, name);
    if (!raw) {
        return true;
    }
    out = string_value(*raw);
    return out.has_value();
}

std::optional<Header> read_header(std::string_view text) {
    const auto bytes = decode_part(text);
    if (!bytes) {
        return std::nullopt;
    }
    const auto members = read_object(as_text(*bytes));
    if (!members) {
        return std::nullopt;
    }
    Header header;
    auto alg = string_member(*members, "alg");
    if (!alg || !(listed(known_algorithms, *alg) || listed(encryption_algorithms, *alg))) {
        return std::nullopt;
    }
    header.alg = std::move(*alg);
    if (!optional_string(*members, "kid", header.kid) ||
        !optional_string(*members, "typ", header.typ)) {
        return std::nullopt;
    }
    header.has_cty = find_member(*members, "cty") != nullptr;
    header.has_crit = find_member(*members, "crit") != nullptr;
    return header;
}

std::optional<Payload> read_payload(std::vector<std::uint8_t> bytes) {
    auto members = read_object(as_text(bytes));
    if (!members) {
        return std::nullopt;
    }
    Payload payload;
    auto iss = string_member(*members, "iss");
    auto sub = string_member(*members, "sub");
    const std::string* aud = find_member(*members, "aud");
    const std::string* exp = find_member(*members, "exp");
    const std::string* iat = find_member(*members, "iat");
    if (!iss || !sub || !aud || !exp || !iat) {
        return std::nullopt;
    }
    auto audience = audience_value(*aud);
    auto expiry = number_value(*exp);
    auto issued = number_value(*iat);
    if (!audience || !expiry || !issued || !optional_string(*members, "nonce", payload.nonce) ||
        !optional_string(*members, "azp", payload.azp)) {
        return std::nullopt;
    }
    payload.iss = std::move(*iss);
    payload.sub = std::move(*sub);
    payload.aud = std::move(*audience);
    payload.exp = *expiry;
    payload.iat = *issued;
    payload.members = std::move(*members);
    return payload;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

using PkeyPtr = std::shared_ptr<void>;

PkeyPtr own(EVP_PKEY* key) {
    return PkeyPtr(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

struct ParamBuild {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    std::vector<BIGNUM*> numbers;
    ~ParamBuild() {
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM* n : numbers) {
            BN_free(n);
        }
    }
};

EVP_PKEY* from_data(const char* type, OSSL_PARAM* params) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

PkeyPtr rsa_key(const std::vector<std::uint8_t>& n, const std::vector<std::uint8_t>& e, int& bits) {
    ParamBuild build;
    if (!build.bld) {
        return nullptr;
    }
    BIGNUM* bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    build.numbers = {bn_n, bn_e};
    if (!bn_n || !bn_e || OSSL_PARAM_BLD_push_BN(build.bld, OSSL_PKEY_PARAM_RSA_N, bn_n) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.bld, OSSL_PKEY_PARAM_RSA_E, bn_e) != 1 ||
        !(build.params = OSSL_PARAM_BLD_to_param(build.bld))) {
        return nullptr;
    }
    EVP_PKEY* key = from_data("RSA", build.params);
    if (!key) {
        return nullptr;
    }
    bits = EVP_PKEY_get_bits(key);
    return own(key);
}

PkeyPtr p256_key(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y) {
    if (x.size() != 32 || y.size() != 32) {
        return nullptr;
    }
    std::vector<std::uint8_t> point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    ParamBuild build;
    if (!build.bld ||
        OSSL_PARAM_BLD_push_utf8_string(build.bld, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1 ||
        !(build.params = OSSL_PARAM_BLD_to_param(build.bld))) {
        return nullptr;
    }
    EVP_PKEY* key = from_data("EC", build.params);
    if (!key) {
        return nullptr;
    }
    auto owned = own(key);
    // The point must lie on the curve.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool on_curve = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    return on_curve ? owned : nullptr;
}

PkeyPtr ed25519_key(const std::vector<std::uint8_t>& x) {
    if (x.size() != 32) {
        return nullptr;
    }
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, x.data(), x.size());
    return key ? own(key) : nullptr;
}

std::optional<Key> read_key(std::string_view raw) {
    const auto members = read_object(raw);
    if (!members) {
        return std::nullopt;
    }
    Key key;
    auto kty = string_member(*members, "kty");
    if (!kty || !optional_string(*members, "use", key.use) ||
        !optional_string(*members, "alg", key.alg) || !optional_string(*members, "kid", key.kid) ||
        !optional_string(*members, "crv", key.crv)) {
        return std::nullopt;
    }
    key.kty = *kty;
    const auto bytes = [&](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
        auto text = string_member(*members, name);
        if (!text) {
            return std::nullopt;
        }
        return decode_part(*text);
    };
    if (key.kty == "RSA") {
        const auto n = bytes("n");
        const auto e = bytes("e");
        if (!n || !e || n->empty() || e->empty()) {
            return std::nullopt;
        }
        key.public_key = rsa_key(*n, *e, key.bits);
    } else if (key.kty == "EC") {
        const auto x = bytes("x");
        const auto y = bytes("y");
        if (!key.crv || !x || !y) {
            return std::nullopt;
        }
        if (*key.crv == "P-256") {
            key.public_key = p256_key(*x, *y);
        }
    } else if (key.kty == "OKP") {
        const auto x = bytes("x");
        if (!key.crv || !x) {
            return std::nullopt;
        }
        if (*key.crv == "Ed25519") {
            key.public_key = ed25519_key(*x);
        }
    } else if (key.kty != "oct") {
        return std::nullopt;
    }
    return key;
}

std::string_view key_type_for(Algorithm algorithm) {
    switch (algorithm) {
    case Algorithm::RS256:
    case Algorithm::PS256:
        return "RSA";
    case Algorithm::ES256:
        return "EC";
    case Algorithm::EdDSA:
        return "OKP";
    }
    return "";
}

bool digest_verify(EVP_PKEY* key, const EVP_MD* md, bool pss, std::string_view input,
                   const std::vector<std::uint8_t>& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) {
        return false;
    }
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
    if (ok && pss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1;
    } else if (ok && md) {
        ok = EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
             EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
    }
    ok = ok &&
         EVP_DigestVerify(ctx, signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// R||S of 32 bytes each as the DER form libcrypto checks.
std::optional<std::vector<std::uint8_t>> ecdsa_der(const std::vector<std::uint8_t>& raw) {
    if (raw.size() != 64) {
        return std::nullopt;
    }
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    const int length = i2d_ECDSA_SIG(sig, nullptr);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(std::max(0, length)));
    unsigned char* out = der.data();
    const bool ok = length > 0 && i2d_ECDSA_SIG(sig, &out) == length;
    ECDSA_SIG_free(sig);
    if (!ok) {
        return std::nullopt;
    }
    return der;
}

bool typ_accepted(std::string typ) {
    for (char& c : typ) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (typ.find('/') == std::string::npos) {
        typ = "application/" + typ;
    }
    return typ == "application/jwt" || typ == "application/jose";
}

} // namespace

std::string_view algorithm_name(Algorithm algorithm) noexcept {
    switch (algorithm) {
    case Algorithm::RS256:
        return "RS256";
    case Algorithm::PS256:
        return "PS256";
    case Algorithm::ES256:
        return "ES256";
    case Algorithm::EdDSA:
        return "EdDSA";
    }
    return "RS256";
}

std::optional<Algorithm> algorithm_of(std::string_view name) {
    for (const Algorithm a :
         {Algorithm::RS256, Algorithm::PS256, Algorithm::ES256, Algorithm::EdDSA}) {
        if (algorithm_name(a) == name) {
            return a;
        }
    }
    return std::nullopt;
}

std::optional<Members> read_object(std::string_view json) {
    try {
        json::Reader reader(json);
        const auto c = reader.peek_significant();
        if (!c || *c != '{') {
            return std::nullopt;
        }
        int depth = 0;
        Members members;
        if (reader.open(depth, '}')) {
            do {
                const auto key = reader.peek_significant();
                if (!key || *key != '"') {
                    return std::nullopt;
                }
                std::string name = reader.read_string();
                reader.read_colon();
                if (find_member(members, name)) {
                    return std::nullopt; // a member twice
                }
                std::string value(reader.read_raw_value(depth));
                members.emplace_back(std::move(name), std::move(value));
            } while (reader.next_in('}'));
        }
        json::expect_end(reader);
        return members;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

const std::string* find_member(const Members& members, std::string_view name) {
    for (const auto& [key, value] : members) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

std::optional<std::string> string_member(const Members& members, std::string_view name) {
    const std::string* raw = find_member(members, name);
    return raw ? string_value(*raw) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decode_part(std::string_view text) {
    // The strict reader refuses non-zero leftover bits; a JWS part may carry them, so they are
    // cleared in the last character before reading.
    if (text.empty() || text.size() % 4 == 1) {
        return text.empty() ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{})
                            : std::nullopt;
    }
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string cleared(text);
    const auto at = alphabet.find(cleared.back());
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t leftover = (cleared.size() % 4 == 2) ? 4 : (cleared.size() % 4 == 3 ? 2 : 0);
    cleared.back() = alphabet[at & ~((1u << leftover) - 1)];
    return util::base64url_decode(cleared);
}

std::optional<Token> parse_token(std::string_view text) {
    const auto parts = split_dots(text);
    if (parts.size() != 3) {
        return std::nullopt;
    }
    auto header = read_header(parts[0]);
    auto payload_bytes = decode_part(parts[1]);
    auto signature = decode_part(parts[2]);
    if (!header || !payload_bytes || !signature) {
        return std::nullopt;
    }
    auto payload = read_payload(std::move(*payload_bytes));
    if (!payload) {
        return std::nullopt;
    }
    Token token;
    token.header = std::move(*header);
    token.payload = std::move(*payload);
    token.signing_input = std::string(parts[0]) + "." + std::string(parts[1]);
    token.signature = std::move(*signature);
    return token;
}

std::string_view unreadable_token_reason(std::string_view text) {
    const auto parts = split_dots(text);
    if (parts.size() == 5) {
        std::string_view first = parts[0];
        while (!first.empty() && first.back() == '=') {
            first.remove_suffix(1);
        }
        if (const auto bytes = util::base64url_decode(first)) {
            if (const auto members = read_object(as_text(*bytes))) {
                if (string_member(*members, "enc")) {
                    return encrypted_text;
                }
            }
        }
    }
    return unreadable_text;
}

std::optional<Members> token_claims(std::string_view text) {
    const auto parts = split_dots(text);
    if (parts.size() < 2) {
        return std::nullopt;
    }
    std::string_view payload = parts[1];
    while (!payload.empty() && payload.back() == '=') {
        payload.remove_suffix(1);
    }
    const auto bytes = util::base64url_decode(payload);
    if (!bytes) {
        return std::nullopt;
    }
    return read_object(as_text(*bytes));
}

KeySet read_key_set(std::string_view json) {
    const auto members = read_object(json);
    const std::string* keys = members ? find_member(*members, "keys") : nullptr;
    json::Reader reader(keys ? std::string_view(*keys) : json);
    const auto c = reader.peek_significant();
    if (!members || !keys || !c || *c != '[') {
        reader.data_error("expected a JWK set object with a `keys` array");
    }
    KeySet set;
    int depth = 0;
    reader.enter(depth);
    reader.advance();
    const auto first = reader.peek_significant();
    if (first && *first == ']') {
        reader.advance();
        return set;
    }
    do {
        const std::string_view raw = reader.read_raw_value(depth);
        if (auto key = read_key(raw)) {
            set.keys.push_back(std::move(*key));
        }
    } while (reader.next_in(']'));
    return set;
}

const Key* eligible_key(const KeySet& set, Algorithm algorithm, const Header& header) {
    const Key* chosen = nullptr;
    for (const Key& key : set.keys) {
        if ((key.use && *key.use != "sig") || key.kty != key_type_for(algorithm) ||
            (key.alg && *key.alg != algorithm_name(algorithm)) ||
            (header.kid && (!key.kid || *key.kid != *header.kid))) {
            continue;
        }
        if (chosen) {
            return nullptr; // more than one
        }
        chosen = &key;
    }
    return chosen;
}

bool verify_signature(const Key& key, Algorithm algorithm, std::string_view signing_input,
                      const std::vector<std::uint8_t>& signature) {
    auto* pkey = static_cast<EVP_PKEY*>(key.public_key.get());
    if (!pkey) {
        return false;
    }
    switch (algorithm) {
    case Algorithm::RS256:
    case Algorithm::PS256:
        // RFC 7518 3.3 and 3.5: a key of 2048 bits or more.
        if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || key.bits < 2048) {
            return false;
        }
        return digest_verify(pkey, EVP_sha256(), algorithm == Algorithm::PS256, signing_input,
                             signature);
    case Algorithm::ES256: {
        if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) {
            return false;
        }
        const auto der = ecdsa_der(signature);
        return der && digest_verify(pkey, EVP_sha256(), false, signing_input, *der);
    }
    case Algorithm::EdDSA:
        if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_ED25519) {
            return false;
        }
        return digest_verify(pkey, nullptr, false, signing_input, signature);
    }
    return false;
}

std::optional<CheckGroup> check_token(const Token& token, const KeySet& keys,
                                      const CheckContext& context) {
    const Header& header = token.header;
    const Payload& payload = token.payload;
    // Header.
    if ((header.typ && !typ_accepted(*header.typ)) || header.has_cty || header.has_crit ||
        listed(encryption_algorithms, header.alg)) {
        return CheckGroup::Claim;
    }
    // Issuer, exactly.
    if (payload.iss != context.issuer) {
        return CheckGroup::Claim;
    }
    // Audience: the client, and no one else.
    if (payload.aud.empty() ||
        std::any_of(payload.aud.begin(), payload.aud.end(),
                    [&](const std::string& entry) { return entry != context.client_id; })) {
        return CheckGroup::Claim;
    }
    // Algorithm: one of the accepted ones, never "none" nor an HMAC.
    const auto algorithm = algorithm_of(header.alg);
    if (!algorithm || !context.accepted ||
        std::find(context.accepted->begin(), context.accepted->end(), *algorithm) ==
            context.accepted->end()) {
        return CheckGroup::Signature;
    }
    const Key* key = eligible_key(keys, *algorithm, header);
    if (!key || !verify_signature(*key, *algorithm, token.signing_input, token.signature)) {
        return CheckGroup::Signature;
    }
    // Expiry and issue time with 60 s of leeway.
    const double now = static_cast<double>(context.now_ms);
    if (now - 60000.0 >= payload.exp * 1000.0) {
        return CheckGroup::Claim;
    }
    if (payload.iat * 1000.0 > now + 60000.0) {
        return CheckGroup::Claim;
    }
    // Nonce, compared through its digest.
    if (!payload.nonce || !constant_time_eq(sha256(*payload.nonce), sha256(context.nonce))) {
        return CheckGroup::Claim;
    }
    return std::nullopt;
}

} // namespace tarnwick::auth
