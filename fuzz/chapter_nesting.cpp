// The ID3v2 chapter nesting measure over a tag image.
#include "core/chapters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarnwick::core::chapter_nesting::tag_nests(data, size);
    return 0;
}
