// The reading of an ID token the identity provider hands over: the JWS parts, the header and
// payload objects, the encrypted-token test and the claims reader.
#include "auth/jose.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::auth::jose::parse_token(text);
    (void)tarnwick::auth::jose::unreadable_token_reason(text);
    (void)tarnwick::auth::jose::token_claims(text);
    return 0;
}
