#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Media path resolution: every media read turns a library root and a stored relative path into
// the canonical path of a regular file inside the library, or refuses. Only the one-step open
// below opens a file; every other caller opens what the resolution answers.
namespace tarnwick::media {

inline constexpr std::string_view invalid_relative_path = "invalid relative media path";
inline constexpr std::string_view symlink_rejected = "symlink media path rejected";
inline constexpr std::string_view path_escapes_library = "media path escapes library";

// A refused or failed resolution: the three refusals carry EACCES and their fixed text; every
// other failure carries the system's errno and its text ("No such file or directory (os error
// 2)").
class MediaPathError : public std::runtime_error {
public:
    MediaPathError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// What a library allows links to reach: its `follow_links` setting and every other library's
// root, as stored.
struct LinkScope {
    const std::vector<std::filesystem::path>& other_roots;
    bool follow_links = false;
};

// The canonical path of `relative` under `root`. Both "/" and "\" separate components; doubled
// and trailing separators and a "." after the first component vanish; a leading separator, a
// drive prefix, a ".." anywhere or a leading "." is refused. Every component is examined
// without following it: a link passes only with `follow_links` and configured link roots. The
// result must lie inside the root (no link crossed) or under a link root and under no other
// library's root (a link crossed), and be a regular file. Throws MediaPathError.
std::filesystem::path resolve_media_path(const std::filesystem::path& root,
                                         std::string_view relative,
                                         const std::vector<std::filesystem::path>& link_roots,
                                         const LinkScope& scope);

// The file `resolve_media_path` would answer when no link lies on the whole path, opened for
// reading in one step that the kernel answers from its caches alone: the root's path and the
// relative path's plain names (split and refused as above), none of them a link. -1 for
// anything else: a refused relative path, a link on the way (in the root's own path too), a
// name the kernel would have to look up on disk, no such file, a kernel without this kind of
// open. The caller checks what it opened (a regular file) and resolves the ordinary way after
// -1. Sets `relative_name` to the relative path as opened.
int open_plain_media_file(const std::filesystem::path& root, std::string_view relative,
                          std::string& relative_name);

} // namespace tarnwick::media
