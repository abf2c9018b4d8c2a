// DSF: the metadata pointer and the ID3v2 tag it points at.
#include "core/dsd.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tarnwick::fuzz::InputPath input("input.dsf");
    tarnwick::core::InputFile file(input.write(data, size));
    try {
        (void)tarnwick::core::dsd::read_dsf_tag(file);
    } catch (const tarnwick::core::IoError&) {
    }
    return 0;
}
