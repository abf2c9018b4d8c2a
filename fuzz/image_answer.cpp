// An image answer as the fetches read it: the Content-Type value (the input before the first NUL
// byte) and the body (after it), in strict and lenient mode.
#include "remote/http/image_fetch.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = data + size;
    const auto* zero = std::find(data, end, std::uint8_t{0});
    tarnwick::remote::http::CappedBody answer;
    answer.status = 200;
    answer.headers.emplace_back("Content-Type", std::string(reinterpret_cast<const char*>(data),
                                                            static_cast<std::size_t>(zero - data)));
    if (zero != end) {
        answer.body.assign(reinterpret_cast<const char*>(zero + 1),
                           static_cast<std::size_t>(end - zero - 1));
    }
    for (const bool lenient : {false, true}) {
        (void)tarnwick::remote::http::read_image(answer, lenient);
    }
    return 0;
}
