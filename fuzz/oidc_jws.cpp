// The reading of an ID token the identity provider hands over: the JWS parts, the header and
// payload objects, the encrypted-token test and the claims reader.
#include "auth/jose.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::auth::parse_token(text);
    (void)tarnwick::auth::unreadable_token_reason(text);
    (void)tarnwick::auth::token_claims(text);
    return 0;
}
