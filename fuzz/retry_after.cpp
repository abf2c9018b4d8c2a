// The reading of a destination's `Retry-After`: digits, or an RFC 2822 date, from header text
// a destination controls.
#include "remote/http/outbound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::remote::http::retry_after(text, 1445412480000);
    (void)tarnwick::remote::http::retry_after(text, -1);
    (void)tarnwick::remote::http::parse_rfc2822(text);
    return 0;
}
