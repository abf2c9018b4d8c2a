#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {
class InputFile;
}

// Music-video companions: ".mp4" files named like a track beside it (or in a "clips" folder
// below it) that really hold a video track.
namespace tarnwick::core::clips {

bool is_video_extension(const std::filesystem::path& path);
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// Positions (ascending) of the music-video candidates among `paths`, judged by names only.
std::vector<std::size_t> index_by_stem(const std::vector<std::filesystem::path>& paths);

bool is_video_sample_entry(std::string_view fourcc);

struct Box {
    std::string type;
    std::uint64_t content_start;
    std::uint64_t end;
};

// Box headers read so far are charged to this budget, shared by every level of one walk.
struct BoxBudget {
    std::uint32_t remaining = 4096;
};

std::optional<Box> read_box_header(core::InputFile& file, std::uint64_t position,
                                   std::uint64_t range_end);
std::optional<Box> find_child_box(core::InputFile& file, std::uint64_t start, std::uint64_t end,
                                  std::string_view type, BoxBudget& budget);
std::optional<std::string> read_fourcc_at(core::InputFile& file, std::uint64_t position,
                                          std::uint64_t range_end);

// Whether an open MP4 file has a video track of a known codec. I/O errors other than an early
// end of file are thrown (core::IoError).
bool mp4_file_has_video_track(core::InputFile& file);

// The same by path, false on any error (unopenable, unreadable, damaged).
bool mp4_has_video_track(const std::filesystem::path& path);

} // namespace tarnwick::core::clips
