// The reading of the identity provider's key set, keys built through libcrypto included.
#include "auth/jose.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto set = tarnwick::auth::read_key_set(text);
        tarnwick::auth::Header header;
        header.alg = "RS256";
        for (const auto algorithm :
             {tarnwick::auth::Algorithm::RS256, tarnwick::auth::Algorithm::ES256,
              tarnwick::auth::Algorithm::EdDSA}) {
            if (const auto* key = tarnwick::auth::eligible_key(set, algorithm, header)) {
                (void)tarnwick::auth::verify_signature(*key, algorithm, "a.b",
                                                       std::vector<std::uint8_t>(64, 1));
            }
        }
    } catch (const tarnwick::json::DecodeError&) {
    }
    return 0;
}
