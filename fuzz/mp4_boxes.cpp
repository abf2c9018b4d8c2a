// The MP4 box walker that confirms a video track.
#include "core/clips.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tarnwick::fuzz::InputPath input("input.mp4");
    (void)tarnwick::clips::mp4_has_video_track(input.write(data, size));
    return 0;
}
