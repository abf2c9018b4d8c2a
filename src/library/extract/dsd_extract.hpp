#pragma once

// DSD audio (DSF and DSDIFF/DFF), which the general tag reader does not handle: the container
// header gives the audio properties, the core DSD tag readers the tag values, and the folder
// cover and sidecar lyrics complete the record.

#include "catalog/extracted_track.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace tarnwick::core {
class InputFile;
}

namespace tarnwick::library::extract {

struct DsdProperties {
    bool dff = false;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t samples_per_channel = 0;
};

// The header's properties, or the failure text ("not a DSD container (bad magic [..])",
// "malformed: ...", "unsupported sample rate N Hz", "unsupported channel count N", "io: ...").
// `dff` picks the container. Only headers are read: the sound data is seeked over.
std::variant<DsdProperties, std::string> read_dsd_properties(core::InputFile& file, bool dff);

// "DSD64" for 2822400 Hz ... "DSD1024" for 45158400 Hz; empty for any other rate.
std::string dsd_codec_text(std::uint32_t sample_rate);

// What the per-file extraction has already gathered about the file.
struct Gathered {
    std::string file_name; // "unknown" when not valid UTF-8
    std::int64_t file_size = 0;
    std::int64_t file_modified_at = 0;
    std::string quick_hash;
    std::string full_hash;
};

// The record of a DSF file (extension "dsf" in any case) or a DFF file (any other), or the
// failure text. Only the folder cover and sidecar lyrics are taken beside the header and tags.
std::variant<catalog::ExtractedTrack, std::string>
extract_dsd_track(const std::filesystem::path& path, const std::filesystem::path& artwork_dir,
                  Gathered gathered);

} // namespace tarnwick::library::extract
