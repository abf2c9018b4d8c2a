// The URL reader of the address settings, and what is written from a URL it read.
#include "config/config_urls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto url = tarnwick::config::parse_url(
            std::string_view(reinterpret_cast<const char*>(data), size));
        (void)url.serialize();
        (void)url.origin();
        (void)tarnwick::config::is_localhost(url);
    } catch (const tarnwick::config::UrlError&) {
    }
    return 0;
}
