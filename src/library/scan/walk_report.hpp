#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the discovery walk is given and hands back, and the two ways it reports what it could not
// use: a folder it leaves alone, and a symbolic link it does not follow. Both log and record.
namespace tarnwick::library::scan {

struct WalkInput {
    std::filesystem::path root; // canonical
    // Resolved link roots and the canonical roots of the other libraries; both empty unless the
    // library follows links and link roots are configured.
    std::vector<std::filesystem::path> link_roots;
    std::vector<std::filesystem::path> other_roots;
    bool follow_links = false;
};

struct DiscoveredFile {
    // The path as walked; when the library follows links, where the file really lies.
    std::string absolute_path;
    // Relative to the library root, "/"-separated (see relative_text).
    std::string relative_path;
    // The walk listed nothing named ".lrc" or ".txt", in any case, in the folder the file lies
    // in: neither lyrics sidecar can be there, and the file's sidecar signature needs no look
    // at the disk. Left false when links are followed (the file may lie elsewhere).
    bool no_sidecars_beside = false;
};

struct UnusableFolder {
    std::string path; // relative to the library root, or "<unknown>"
    std::string reason;
};

// The walk's result, filled while it runs.
struct WalkOutcome {
    std::vector<DiscoveredFile> audio_files; // by relative path, music videos taken out
    std::vector<DiscoveredFile> video_files; // by relative path
    std::vector<UnusableFolder> failures;    // in the order met
    std::uint64_t excluded = 0;              // left out by names, patterns, empty ignore files
    std::uint64_t skipped_links = 0;
    // Set when a failure could not be placed inside the library: no track counts as missing.
    bool nothing_missing = false;
};

// Hashes texts so that sets and maps keyed by std::string are searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

enum class LinkSkipReason : std::uint8_t {
    NotFollowed = 0,
    OutsideLibrary = 1,
    TargetUnreadable = 2,
    LeadsBack = 3,
};

std::string_view reason_text(LinkSkipReason reason);

// The text of `path` below `root`: the root prefix removed component by component, bytes that
// are not UTF-8 read as U+FFFD, every "\" turned into "/". The root itself gives "", a path
// outside it "<outside the library>".
std::string relative_text(std::string_view root, std::string_view path);

// Where a walked path is catalogued. Without link following: the walked path and its relative
// text. With it: the canonical path, and the canonical path's relative text when that lies in
// the library, or the walked path's when it lies under an admissible link root and the walked
// path under the root. Nothing when neither holds or the path cannot be resolved.
std::optional<DiscoveredFile> discovered_file(const WalkInput& input, const std::string& walked);

// A folder (or an entry the walk could not read) whose tracks are left as they are this scan.
void note_unusable_folder(WalkOutcome& walk, const WalkInput& input, const std::string& folder,
                          std::string_view reason);

// Counts a link the walk does not follow; the first 20 of a walk are logged one by one.
void note_skipped_link(WalkOutcome& walk, std::string_view display_path, LinkSkipReason reason);

// How many skipped links are logged one by one; the walk reports the rest in one line.
inline constexpr std::uint64_t logged_link_limit = 20;

inline constexpr std::string_view discovery_log_target =
    "tarnwick_server::library::scanner::discovery";

} // namespace tarnwick::library::scan
