// The format of an embedded picture: its first bytes, then its declared MIME type (the input
// after the first NUL byte).
#include "core/artwork.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = data + size;
    const auto* zero = std::find(data, end, std::uint8_t{0});
    const std::vector<std::uint8_t> bytes(data, zero);
    std::optional<tarnwick::core::artwork::DeclaredMime> mime;
    if (zero != end) {
        mime = tarnwick::core::artwork::classify_mime(std::string_view(
            reinterpret_cast<const char*>(zero + 1), static_cast<std::size_t>(end - zero - 1)));
    }
    (void)tarnwick::core::artwork::embedded_format(bytes, mime);
    return 0;
}
