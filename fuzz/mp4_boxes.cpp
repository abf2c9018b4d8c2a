// The MP4 box walkers: the one that confirms a video track, and the tag reader's guard that
// walks the boxes the tag parser would before it may read them.
#include "core/clips.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/mp4_guard.hpp"
#include "core/tag_guard.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tarnwick::fuzz::InputPath input("input.mp4");
    const auto& path = input.write(data, size);
    (void)tarnwick::core::clips::mp4_has_video_track(path);
    try {
        tarnwick::core::InputFile file(path);
        // Small limits, so that the fuzzer reaches each refusal with small inputs.
        tarnwick::core::tags::check_mp4_boxes(
            file, {.max_tracks = 3, .max_boxes = 200, .max_depth = 6, .max_movie_bytes = 4096});
    } catch (const tarnwick::core::tags::TagRefused&) {
    } catch (const tarnwick::core::IoError&) {
    }
    return 0;
}
