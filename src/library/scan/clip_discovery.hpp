#pragma once

#include "library/scan/walk_report.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Music-video clips: which video in the library belongs to each track, judged from the walk's
// findings and the file system. It never touches the database; the scan job stores the changes.
namespace tarnwick::library::scan {

enum class ClipOrigin {
    Sibling,  // beside the track, named like it
    ClipsDir, // in the clips folder of the track's folder
    Itself,   // the track's own MP4, M4V or MOV file
};

// The stored word: "sibling", "clips_dir", "itself".
std::string_view origin_word(ClipOrigin origin);

// Reads a stored origin word (exact case). Any other text fails the row with a decode error
// "unknown clip origin " and the text quoted like a string literal.
ClipOrigin origin_text(std::string_view stored);

struct ClipLink {
    std::string relative_path;
    std::string format; // the lower-case extension
    ClipOrigin origin = ClipOrigin::Sibling;
    std::int64_t byte_size = 0;
    std::int64_t modified_at = 0; // Unix ms
    friend bool operator==(const ClipLink&, const ClipLink&) = default;
};

// An available track of the library and its current link.
struct KnownClipTrack {
    util::Uuid id;
    std::optional<ClipLink> link;
};

using KnownClipTracks = std::unordered_map<std::string, KnownClipTrack, TextHash, std::equal_to<>>;

// With a link: set or replace the track's link; without: remove it.
struct ClipChange {
    util::Uuid track_id;
    std::optional<ClipLink> link;
};

struct ClipDiscoveryInput {
    std::vector<DiscoveredFile> audio_files; // in walk order
    std::vector<DiscoveredFile> video_files;
    std::vector<std::string> unreadable_folders;
    std::optional<std::vector<std::string>> scope; // a partial scan's folders
    bool nothing_missing = false;
    bool full_scan = false; // re-test linked files even when unchanged
};

// The preference of a video format: mp4 0, m4v 1, mov 2, webm 3, mkv 4, anything else 5.
int format_of_path(std::string_view relative_path);

// The link changes for the known tracks among the audio files, in their order, at most one per
// track. Never fails as a whole: a video that cannot be read is logged and worked around.
std::vector<ClipChange> discover_clips(ClipDiscoveryInput input, const KnownClipTracks& known);

} // namespace tarnwick::library::scan
