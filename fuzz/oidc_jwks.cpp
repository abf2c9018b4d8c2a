// The reading of the identity provider's key set, keys built through libcrypto included.
#include "auth/jose.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto set = tarnwick::auth::jose::read_key_set(text);
        tarnwick::auth::jose::Header header;
        header.alg = "RS256";
        for (const auto algorithm :
             {tarnwick::auth::jose::Algorithm::RS256, tarnwick::auth::jose::Algorithm::ES256,
              tarnwick::auth::jose::Algorithm::EdDSA}) {
            if (const auto* key = tarnwick::auth::jose::eligible_key(set, algorithm, header)) {
                (void)tarnwick::auth::jose::verify_signature(*key, algorithm, "a.b",
                                                             std::vector<std::uint8_t>(64, 1));
            }
        }
    } catch (const tarnwick::json::DecodeError&) {
    }
    return 0;
}
