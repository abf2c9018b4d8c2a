// A Deezer artist search reply: a page of artists, an error object, or neither.
#include "remote/enrichment/deezer.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarnwick::remote::enrichment::read_deezer_reply(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
