// The reading of a sign-in attempt's flow, which a browser hands back: the flow text itself,
// and the attempt JSON a flow opens to (reached directly, since only the server can seal).
#include <array>

#include "auth/oidc_attempt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tarnwick::auth::InstanceKey key(std::array<std::uint8_t, 32>{});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::auth::read_attempt(text, key, 0);
    if (auto attempt = tarnwick::auth::parse_attempt_json(text)) {
        // What reads must write and read back the same.
        const auto again =
            tarnwick::auth::parse_attempt_json(tarnwick::auth::attempt_json(*attempt));
        if (!again || !(*again == *attempt)) {
            __builtin_trap();
        }
    }
    return 0;
}
