#include "library/scan/ignore_file.hpp"

#include "core/file_io.hpp"

#include "util/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::scan {
namespace {

constexpr std::string_view cannot_read = "its .tarnwickignore could not be read";
constexpr std::string_view not_regular = "its .tarnwickignore is not a regular file";
constexpr std::string_view too_large = "its .tarnwickignore is larger than 64 KiB";
constexpr std::string_view bad_pattern = "its .tarnwickignore holds a pattern that cannot be read";

IgnoreFile unusable(std::string_view reason) {
    IgnoreFile file;
    file.kind = IgnoreFile::Kind::Unusable;
    file.reason = reason;
    return file;
}

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

} // namespace

IgnoreFile read_ignore_file(int folder_fd, bool at_root) {
    const std::string name(ignore_file_name);
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? IgnoreFile{} : unusable(cannot_read);
    }
    // Only a regular file is read: a folder or link is refused by name, and a pipe or device of
    // that name would block or never end.
    if (!S_ISREG(info.st_mode)) {
        return unusable(not_regular);
    }
    if (static_cast<std::uint64_t>(info.st_size) > ignore_file_limit) {
        return unusable(too_large);
    }
    core::UniqueFd file(
        ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return unusable(cannot_read);
    }
    // Sized by the file; a file that grew since gets room up to one byte past the limit, enough
    // to tell that it is too large.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return unusable(cannot_read);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        if (got == bytes.size() && bytes.size() <= ignore_file_limit) {
            bytes.resize(ignore_file_limit + 1);
        }
    }
    if (got > ignore_file_limit) {
        return unusable(cannot_read); // it grew since its size was read
    }
    bytes.resize(got);
    return parse_ignore_text(bytes, at_root);
}

IgnoreFile read_ignore_file(const std::filesystem::path& folder, bool at_root) {
    core::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return unusable(cannot_read);
    }
    return read_ignore_file(fd.get(), at_root);
}

IgnoreFile parse_ignore_text(std::string_view bytes, bool at_root) {
    const std::string decoded = util::to_valid_utf8(bytes);
    std::string_view rest = decoded;
    while (rest.starts_with(byte_order_mark)) {
        rest.remove_prefix(byte_order_mark.size());
    }
    if (util::trim(rest).empty()) {
        IgnoreFile file;
        file.kind = at_root ? IgnoreFile::Kind::Absent : IgnoreFile::Kind::Empty;
        return file;
    }
    IgnoreFile file;
    file.kind = IgnoreFile::Kind::Rules;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        try {
            if (auto pattern = IgnorePattern::compile(line)) {
                file.rules.patterns.push_back(std::move(*pattern));
            }
        } catch (const InvalidPattern&) {
            return unusable(bad_pattern);
        }
    }
    return file;
}

bool is_ignored(const RuleMap& rules, std::string_view root, std::string_view path,
                bool real_folder) {
    while (root.size() > 1 && root.ends_with('/')) {
        root.remove_suffix(1);
    }
    // Where the root's own "/" before its entries stands ("/" as root has none of its own).
    const std::size_t root_cut = root == "/" ? 0 : root.size();
    if (rules.empty() || path.size() <= root_cut + 1 || !path.starts_with(root) ||
        path[root_cut] != '/') {
        return false;
    }
    const bool valid = util::is_valid_utf8(path);
    for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos && cut >= root_cut;
         cut = cut == 0 ? std::string_view::npos : path.rfind('/', cut - 1)) {
        const std::string_view folder = path.substr(0, cut == 0 ? 1 : cut);
        if (const auto found = rules.find(folder); found != rules.end()) {
            const std::string_view raw = path.substr(cut + 1);
            const std::string lossy = valid ? std::string() : util::to_valid_utf8(raw);
            const std::string_view relative = valid ? raw : std::string_view(lossy);
            const auto& patterns = found->second.patterns;
            for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
                if ((real_folder || !it->folder_only()) && it->matches(relative)) {
                    return !it->negated();
                }
            }
        }
        if (cut == root_cut) {
            break;
        }
    }
    return false;
}

} // namespace tarnwick::library::scan
