#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/rows/account_rows.hpp"
#include "subsonic/params.hpp"
#include "util/uuid.hpp"

// What sits beside the sign-in of a Subsonic request: the `enc:` password encoding, the caller a
// checked credential becomes, and the one client's unauthenticated connection probe.
namespace tarnwick::subsonic {

// The authenticated caller of one request; it holds no secret.
struct SubsonicPrincipal {
    std::string username; // as stored, not as typed
    util::Uuid account_id;
    storage::rows::AccountRole role = storage::rows::AccountRole::User;
};

// An account whose credential has just passed the check, with the secrets the check used.
struct VerifiedSubsonicCredential {
    std::string username;
    util::Uuid account_id;
    storage::rows::AccountRole role = storage::rows::AccountRole::User;
    std::string password_hash;
    std::string password; // the Subsonic password opened from its sealed form
};

// A password parameter: "enc:" (lower case) and an even count of hexadecimal digits stands for
// those bytes; any other value is itself. The result must be UTF-8. Else 10 "Invalid password
// encoding".
std::string decode_password_param(std::string_view value);

// Hex digits (either case, even count) as bytes; nothing for an odd count or another character.
std::optional<std::string> decode_hex(std::string_view digits);

// Keeps the username, account id and role; the secrets are wiped and dropped.
SubsonicPrincipal credential_to_principal(VerifiedSubsonicCredential credential);

// A GET `ping` with exactly one `c` "Symfonium", one `u` "quib", one `p` "quib", and no `apiKey`,
// `t` or `s` pair at all: answered with the bare envelope before any credential is looked at.
bool is_client_probe(std::string_view method_name, std::string_view http_method,
                     const SubsonicParams& params);

} // namespace tarnwick::subsonic
