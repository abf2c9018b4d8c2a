// Where a redirect leads: any Location text against an https and an http address.
#include "remote/http/image_fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto https = tarnwick::config::parse_url("https://a.example/dir/page?q=1");
    static const auto http = tarnwick::config::parse_url("http://11.0.0.1:8000/feed.xml");
    const std::optional<std::string> location(
        std::string(reinterpret_cast<const char*>(data), size));
    for (const auto* current : {&https, &http}) {
        const auto target = tarnwick::remote::http::redirect_target(location, *current);
        if (const auto* next = std::get_if<tarnwick::config::Url>(&target)) {
            (void)next->serialize();
            (void)tarnwick::remote::http::url_is_acceptable(*next, true, false);
        }
    }
    return 0;
}
