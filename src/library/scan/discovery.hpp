#pragma once

#include "library/scan/walk_report.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The discovery walk: one library's folder tree turned into the audio files a scan reads, the
// videos that may be music-video clips, the folders it could not use and what it left out. It
// only reads the file system.
namespace tarnwick::library::scan {

// A failure that ends the scan: the library root or its ignore file cannot be used.
class WalkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The extensions the walk knows as audio, in their listed order; "wv" and "ape" are listed but
// never taken.
inline constexpr std::array<std::string_view, 15> audio_extensions{
    "mp3", "flac", "wav", "aiff", "aif", "ogg", "oga", "opus",
    "m4a", "mp4",  "aac", "wv",   "ape", "dsf", "dff"};

// A folder the walk starts from and its depth below the root (0 for the root).
struct StartFolder {
    std::string path;
    std::size_t depth = 0;
};

// The built-in exclusions: names starting with "." (but for the uploads folder
// ".tarnwick-managed" as a real folder at depth 1), and the NAS and system folders "@eaDir",
// "#recycle", "#snapshot", "lost+found", "$RECYCLE.BIN", "System Volume Information" in any ASCII
// case at any depth.
bool is_left_out_name(std::string_view name, std::size_t depth, bool real_folder);

// Whether a file name's extension makes it an audio file of the walk.
bool is_audio_name(std::string_view name);

// Walks the whole library (no scope) or the listed library-relative folders. Runs on the
// caller's thread until done; throws WalkError.
WalkOutcome walk_library(const WalkInput& input,
                         const std::optional<std::vector<std::string>>& scope);

} // namespace tarnwick::library::scan
