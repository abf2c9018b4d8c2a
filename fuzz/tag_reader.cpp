// The tag reader's entry point: the guard, then TagLib. The first byte picks the file name's
// extension, which decides the parser.
#include "core/tag_reader.hpp"
#include "fuzz_file.hpp"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::array<tarnwick::fuzz::InputPath, 8> inputs{
        tarnwick::fuzz::InputPath("input.mp3"), tarnwick::fuzz::InputPath("input.flac"),
        tarnwick::fuzz::InputPath("input.wav"), tarnwick::fuzz::InputPath("input.aiff"),
        tarnwick::fuzz::InputPath("input.m4a"), tarnwick::fuzz::InputPath("input.ogg"),
        tarnwick::fuzz::InputPath("input.ape"), tarnwick::fuzz::InputPath("input")};
    if (size == 0) {
        return 0;
    }
    auto& input = inputs[data[0] % inputs.size()];
    try {
        (void)tarnwick::core::tags::read_file_tags(input.write(data + 1, size - 1));
    } catch (const tarnwick::core::tags::TagRefused&) {
    }
    return 0;
}
