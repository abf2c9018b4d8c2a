#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A thin layer over libcrypto for the identity provider's signed ID tokens: the JWS compact form
// (RFC 7515), JSON Web Key sets (RFC 7517) with RSA, EC and OKP keys, and the verification of
// RS256, PS256, ES256 and EdDSA signatures (RFC 7518, RFC 8037). Pure functions: no network, no
// clock of its own, no log. A header, payload or key object with any member twice is unreadable,
// so no two readers can see two values of one claim.
namespace tarnwick::auth {

enum class Algorithm : std::uint8_t { RS256, PS256, ES256, EdDSA };
std::string_view algorithm_name(Algorithm algorithm) noexcept;

// A JSON object read member by member: each name with its value's text as written.
using Members = std::vector<std::pair<std::string, std::string>>;

// Reads one JSON object whose members all have distinct names; nothing otherwise (white space
// may follow it, nothing else).
std::optional<Members> read_object(std::string_view json);
// The value text of a member, or nothing.
const std::string* find_member(const Members& members, std::string_view name);
// A member's value as a JSON string, or nothing (absent, or of another type).
std::optional<std::string> string_member(const Members& members, std::string_view name);

// A JWS part: unpadded base64url, a last character with non-zero leftover bits accepted.
std::optional<std::vector<std::uint8_t>> decode_part(std::string_view text);

struct Header {
    std::string alg;
    std::optional<std::string> kid;
    std::optional<std::string> typ;
    bool has_cty = false;
    bool has_crit = false;
};

// The claims the checks use, with the payload's members beside them.
struct Payload {
    std::string iss;
    std::string sub;
    std::vector<std::string> aud;
    double exp = 0; // NumericDate seconds
    double iat = 0;
    std::optional<std::string> nonce;
    std::optional<std::string> azp;
    Members members;
};

struct Token {
    Header header;
    Payload payload;
    std::string signing_input; // the first two parts as received, joined by "."
    std::vector<std::uint8_t> signature;
};

// Reads a JWS compact serialization: three parts; a header whose `alg` is "none", a JWS name of
// RFC 7518 (HS256 to PS512), "EdDSA" or a JWE content-encryption name; a payload object with
// `iss`, `sub`, `aud`, `exp` and `iat` of their types. Nothing when anything does not fit.
std::optional<Token> parse_token(std::string_view text);

// Why a token cannot be read: the text for an encrypted one (five parts, a header with a string
// `enc`), else "the ID token cannot be read".
std::string_view unreadable_token_reason(std::string_view text);
inline constexpr std::string_view unreadable_text = "the ID token cannot be read";
inline constexpr std::string_view encrypted_text =
    "the ID token is encrypted (a JWE): this server reads signed ID tokens only, so turn off the "
    "provider's encryption of ID tokens";

// The payload part decoded strictly (zero leftover bits) as an object of distinct members.
std::optional<Members> token_claims(std::string_view text);

// One key of a set, its public key already built by libcrypto.
struct Key {
    std::string kty; // "RSA", "EC", "OKP", "oct"
    std::optional<std::string> use;
    std::optional<std::string> alg;
    std::optional<std::string> kid;
    std::optional<std::string> crv;
    std::shared_ptr<void> public_key; // EVP_PKEY; none for "oct" and unusable keys
    int bits = 0;                     // RSA modulus size
};

struct KeySet {
    std::vector<Key> keys;
};

// Reads a JWK set: an object whose `keys` is an array; elements that are no readable key of a
// known type are skipped. Throws json::DecodeError when the document is no such object.
KeySet read_key_set(std::string_view json);

// The one key of the set eligible for the token (use, type, alg, kid), or nothing when none or
// several are.
const Key* eligible_key(const KeySet& set, Algorithm algorithm, const Header& header);

// Verifies the signature with the key: RSA of 2048 bits or more for RS256 and PS256 (PSS with a
// 32-byte salt), P-256 with exactly 64 bytes R||S for ES256, Ed25519 for EdDSA.
bool verify_signature(const Key& key, Algorithm algorithm, std::string_view signing_input,
                      const std::vector<std::uint8_t>& signature);

// The algorithm a header names among the four, or nothing.
std::optional<Algorithm> algorithm_of(std::string_view name);

// Where the token checks failed: the claims (no second pass) or the signature (one more pass with
// a fresh key set).
enum class CheckGroup : std::uint8_t { Claim, Signature };

struct CheckContext {
    std::string_view issuer;
    std::string_view client_id;
    const std::vector<Algorithm>* accepted = nullptr;
    std::int64_t now_ms = 0;
    std::string_view nonce;
};

// The token checks in their order: header, issuer, audience, algorithm, key and signature,
// expiry (60 s leeway), issue time (60 s ahead at most), nonce. Nothing when all pass.
std::optional<CheckGroup> check_token(const Token& token, const KeySet& keys,
                                      const CheckContext& context);

} // namespace tarnwick::auth
