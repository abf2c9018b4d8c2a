#include "media/media_paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "library/scan/link_roots.hpp"
#include "util/os_error.hpp"

namespace tarnwick::media {

namespace {

[[noreturn]] void refuse(std::string_view text) {
    throw MediaPathError(EACCES, std::string(text));
}

[[noreturn]] void system_failure(int code) {
    throw MediaPathError(code, util::os_error_text(code));
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The plain names of a stored relative path, or the refusal.
std::vector<std::string_view> components(std::string_view relative) {
    if (relative.empty() || is_separator(relative.front())) {
        refuse(invalid_relative_path); // empty, absolute or a share prefix
    }
    const char first = relative.front();
    if (relative.size() >= 2 && relative[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
        refuse(invalid_relative_path); // a drive prefix
    }
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !is_separator(relative[end])) {
            ++end;
        }
        const auto name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        if (name == ".." || name.find('\0') != std::string_view::npos) {
            refuse(invalid_relative_path);
        }
        if (name == ".") {
            if (names.empty()) {
                refuse(invalid_relative_path);
            }
            continue;
        }
        names.push_back(name);
    }
    return names;
}

std::string canonical_or_fail(const std::string& path) {
    auto canonical = library::scan::canonical_path(path);
    if (!canonical) {
        system_failure(errno);
    }
    return std::move(*canonical);
}

bool linked_target_allowed(const std::string& canonical,
                           const std::vector<std::filesystem::path>& configured,
                           const std::vector<std::filesystem::path>& other_roots) {
    // Resolved per check, so a link root created or removed while the server runs counts at
    // once.
    const auto roots = library::scan::resolve_link_roots(configured);
    std::vector<std::filesystem::path> others;
    others.reserve(other_roots.size());
    for (const auto& other : other_roots) {
        if (auto resolved = library::scan::canonical_path(other.native())) {
            others.emplace_back(std::move(*resolved));
        }
    }
    return library::scan::is_admissible(canonical, roots, others);
}

// openat2, which the C library of this system does not wrap.
int open_resolved(const char* path, std::uint64_t flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.resolve = resolve;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

} // namespace

int open_plain_media_file(const std::filesystem::path& root, std::string_view relative,
                          std::string& relative_name) {
    std::vector<std::string_view> names;
    try {
        names = components(relative);
    } catch (const MediaPathError&) {
        return -1;
    }
    relative_name.clear();
    for (const auto name : names) {
        if (!relative_name.empty()) {
            relative_name += '/';
        }
        relative_name += name;
    }
    if (relative_name.empty()) {
        return -1;
    }
    // One look-up of the whole path with no link anywhere, the root's own path included: the
    // root is then its own canonical form (up to "." and ".." spellings the kernel resolves),
    // and plain names below it (no "..", see `components`) stay inside it. A root reached
    // through a link is left to the resolution.
    std::string whole = root.native();
    if (whole.empty()) {
        return -1;
    }
    if (whole.back() != '/') {
        whole += '/';
    }
    whole += relative_name;
    const int fd = open_resolved(whole.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                                 RESOLVE_CACHED | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    return fd < 0 ? -1 : fd;
}

std::filesystem::path resolve_media_path(const std::filesystem::path& root,
                                         std::string_view relative,
                                         const std::vector<std::filesystem::path>& link_roots,
                                         const LinkScope& scope) {
    const std::string canonical_root = canonical_or_fail(root.native());
    const auto names = components(relative);
    std::string candidate = canonical_root;
    bool crossed_link = false;
    struct stat last {};
    for (const auto name : names) {
        if (candidate.empty() || candidate.back() != '/') {
            candidate += '/';
        }
        candidate += name;
        if (::lstat(candidate.c_str(), &last) != 0) {
            system_failure(errno);
        }
        if (S_ISLNK(last.st_mode)) {
            if (!scope.follow_links || link_roots.empty()) {
                refuse(symlink_rejected);
            }
            crossed_link = true;
        }
    }
    // Without a link on the way the candidate is canonical already: a canonical root joined
    // with plain names (no "." or "..") none of which is a link. Asking the system again would
    // only repeat the walk, a look-up per component on every stream and range.
    const std::string canonical = crossed_link ? canonical_or_fail(candidate) : candidate;
    const bool contained = crossed_link
                               ? linked_target_allowed(canonical, link_roots, scope.other_roots)
                               : library::scan::is_inside(canonical, canonical_root);
    if (!contained) {
        refuse(path_escapes_library);
    }
    // Without a link the last look-up of the walk was of the file itself, and what it found is
    // what following links would find.
    struct stat info = last;
    if ((crossed_link || names.empty()) && ::stat(canonical.c_str(), &info) != 0) {
        system_failure(errno);
    }
    // Only a regular file is media: a folder, a device or a FIFO (which would block the
    // opener) is refused like a path outside the library.
    if (!S_ISREG(info.st_mode)) {
        refuse(path_escapes_library);
    }
    return canonical;
}

} // namespace tarnwick::media
