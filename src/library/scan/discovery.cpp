#include "library/scan/discovery.hpp"

#include "core/clips.hpp"
#include "library/scan/ignore_file.hpp"
#include "library/scan/link_roots.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::library::scan {
namespace {

constexpr std::string_view unreadable_folder = "folder could not be read";
constexpr std::string_view name_not_utf8 = "a name in this folder is not valid UTF-8";
constexpr std::string_view name_with_backslash = "a name in this folder holds a backslash";

bool is_uploads_folder(std::string_view name, std::size_t depth, bool real_folder) {
    return name == ".tarnwick-managed" && depth == 1 && real_folder;
}

std::string join(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!folder.ends_with('/')) {
        path += '/';
    }
    path += name;
    return path;
}

std::string error_text(int code) {
    return std::strerror(code);
}

// One open folder on the walk's path from a start folder down.
struct Frame {
    DIR* dir = nullptr;
    std::string path;
    std::size_t depth = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

enum class FileKind { Other, Audio, Video, AudioAndVideo };

FileKind kind_of_extension(const std::string& extension) {
    const std::filesystem::path sample("x." + extension);
    const bool video = core::clips::is_video_extension(sample);
    return is_audio_name(sample.native()) ? (video ? FileKind::AudioAndVideo : FileKind::Audio)
                                          : (video ? FileKind::Video : FileKind::Other);
}

void sort_and_drop_repeats(std::vector<DiscoveredFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const DiscoveredFile& a, const DiscoveredFile& b) {
                         return a.relative_path < b.relative_path;
                     });
    std::unordered_set<std::string_view> seen;
    seen.reserve(files.size());
    std::vector<DiscoveredFile> kept;
    kept.reserve(files.size());
    for (auto& file : files) {
        if (seen.insert(file.absolute_path).second) {
            kept.push_back(std::move(file));
        }
    }
    files = std::move(kept);
}

class Walker {
public:
    Walker(const WalkInput& input, WalkOutcome& out)
        : input_(input), out_(out), root_(input.root.native()) {}

    ~Walker() {
        for (auto& frame : stack_) {
            ::closedir(frame.dir);
        }
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    void read_root_rules() {
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            throw WalkError("the library folder could not be read: " + error_text(errno));
        }
        IgnoreFile file = read_ignore_file(fd, true);
        ::close(fd);
        if (file.kind == IgnoreFile::Kind::Unusable) {
            throw WalkError("the .tarnwickignore at the library root cannot be used: " +
                            file.reason);
        }
        if (file.kind == IgnoreFile::Kind::Rules) {
            rules_.emplace(root_, std::move(file.rules));
        }
    }

    // Descends from the root to one scope entry, loading the ignore files on the way.
    std::optional<StartFolder> open_scope_folder(std::string_view entry) {
        StartFolder reached{root_, 0};
        while (!entry.empty()) {
            const std::size_t slash = entry.find('/');
            const std::string_view segment = entry.substr(0, slash);
            entry = slash == std::string_view::npos ? std::string_view{} : entry.substr(slash + 1);
            if (segment.empty() || segment == "." || segment == "..") {
                return std::nullopt; // never a folder of this library
            }
            const std::string path = join(reached.path, segment);
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) {
                if (errno != ENOENT && errno != ENOTDIR) {
                    note_unusable_folder(out_, input_, path, unreadable_folder);
                }
                return std::nullopt;
            }
            if (S_ISLNK(info.st_mode)) {
                note_skipped_link(out_, relative(path), LinkSkipReason::NotFollowed);
                return std::nullopt;
            }
            if (!S_ISDIR(info.st_mode)) {
                return reached; // a file: its folder is walked
            }
            const std::size_t depth = reached.depth + 1;
            if (is_left_out_name(segment, depth, true) || is_ignored(rules_, root_, path, true)) {
                ++out_.excluded;
                return std::nullopt;
            }
            if (!take_folder_rules(read_ignore_file(std::filesystem::path(path), false), path)) {
                return std::nullopt;
            }
            reached = StartFolder{path, depth};
        }
        return reached;
    }

    void walk(const StartFolder& start, bool whole_library) {
        const int fd = ::open(start.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (whole_library) {
                throw WalkError("the library folder could not be read: " + error_text(errno));
            }
            note_unusable_folder(out_, input_, start.path, unreadable_folder);
            return;
        }
        if (!push(fd, start.path, start.depth, false)) {
            return;
        }
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            errno = 0;
            const dirent* entry = ::readdir(frame.dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    if (whole_library && stack_.size() == 1) {
                        throw WalkError("the library folder could not be read: " +
                                        error_text(errno));
                    }
                    note_unusable_folder(out_, input_, frame.path, unreadable_folder);
                }
                ::closedir(frame.dir);
                stack_.pop_back();
                continue;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            visit(stack_.size() - 1, name, entry->d_type);
        }
    }

    void finish() {
        sort_and_drop_repeats(out_.audio_files);
        take_out_music_videos();
        if (!input_.follow_links) {
            for (auto& file : out_.audio_files) {
                const std::string_view path = file.absolute_path;
                const std::size_t slash = path.rfind('/');
                file.no_sidecars_beside =
                    slash != std::string_view::npos &&
                    !folders_with_sidecars_.contains(std::string(path.substr(0, slash)));
            }
        }
        sort_and_drop_repeats(out_.video_files);
        if (out_.skipped_links > logged_link_limit) {
            util::log_info(discovery_log_target,
                           "further symbolic links in the library were skipped",
                           {{"count", out_.skipped_links - logged_link_limit}});
        }
    }

private:
    std::string relative(std::string_view path) const { return relative_text(root_, path); }

    // Stores a folder's rules; false when its ignore file leaves it out or cannot be used.
    bool take_folder_rules(IgnoreFile file, const std::string& path) {
        switch (file.kind) {
        case IgnoreFile::Kind::Empty:
            ++out_.excluded;
            if (util::log_enabled(util::LogLevel::Debug, discovery_log_target)) {
                util::log_debug(discovery_log_target,
                                "left out of the scan by an empty ignore file",
                                {{"path", relative(path)}});
            }
            return false;
        case IgnoreFile::Kind::Unusable:
            note_unusable_folder(out_, input_, path, file.reason);
            return false;
        case IgnoreFile::Kind::Rules:
            rules_.emplace(path, std::move(file.rules));
            return true;
        case IgnoreFile::Kind::Absent:
            return true;
        }
        return true;
    }

    // Enters an opened folder unless it is one of its own ancestors; takes the descriptor.
    bool push(int fd, const std::string& path, std::size_t depth, bool report_loop) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            note_unusable_folder(out_, input_, path, unreadable_folder);
            return false;
        }
        for (const auto& frame : stack_) {
            if (frame.device == info.st_dev && frame.inode == info.st_ino) {
                ::close(fd);
                if (report_loop) {
                    note_skipped_link(out_, relative(path), LinkSkipReason::LeadsBack);
                }
                return false;
            }
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            note_unusable_folder(out_, input_, path, unreadable_folder);
            return false;
        }
        stack_.push_back(Frame{dir, path, depth, info.st_dev, info.st_ino});
        return true;
    }

    // What a file name makes of a file. The answer depends on the extension alone, so it is
    // worked out once per extension met in the walk.
    FileKind file_kind(std::string_view name) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || name == "..") {
            return FileKind::Other;
        }
        std::string extension(name.substr(dot + 1));
        for (char& c : extension) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto found = kinds_.find(extension);
        if (found != kinds_.end()) {
            return found->second;
        }
        const FileKind kind = kind_of_extension(extension);
        kinds_.emplace(std::move(extension), kind);
        return kind;
    }

    // Names that would be catalogued under a path that does not exist on Linux are left out;
    // their folder is reported once per reason, so its tracks stay as they are.
    bool refuse_unusable_name(const std::string& folder, std::string_view name) {
        const bool not_utf8 = !util::is_valid_utf8(name);
        const bool backslash = name.find('\\') != std::string_view::npos;
        for (const auto& [applies, reason] :
             {std::pair{not_utf8, name_not_utf8}, std::pair{backslash, name_with_backslash}}) {
            if (applies && noted_names_.insert(folder + '\0' + std::string(reason)).second) {
                note_unusable_folder(out_, input_, folder, reason);
            }
        }
        return not_utf8 || backslash;
    }

    void visit(std::size_t parent_index, std::string_view name, unsigned char type) {
        if (name == ignore_file_name) {
            return;
        }
        // Whatever the entry is and whether or not the walk keeps it.
        if (name.size() > 4 && (util::equals_ascii_ci(name.substr(name.size() - 4), ".lrc") ||
                                util::equals_ascii_ci(name.substr(name.size() - 4), ".txt"))) {
            folders_with_sidecars_.insert(stack_[parent_index].path);
        }
        const int parent_fd = ::dirfd(stack_[parent_index].dir);
        const std::string path = join(stack_[parent_index].path, name);
        const std::size_t depth = stack_[parent_index].depth + 1;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(parent_fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                note_unusable_folder(out_, input_, path, unreadable_folder);
                return;
            }
            type = S_ISLNK(info.st_mode)   ? DT_LNK
                   : S_ISDIR(info.st_mode) ? DT_DIR
                   : S_ISREG(info.st_mode) ? DT_REG
                                           : DT_UNKNOWN;
        }
        const bool is_link = type == DT_LNK;
        const bool real_folder = type == DT_DIR;

        if (is_left_out_name(name, depth, real_folder) ||
            is_ignored(rules_, root_, path, real_folder)) {
            ++out_.excluded;
            if (util::log_enabled(util::LogLevel::Debug, discovery_log_target)) {
                util::log_debug(discovery_log_target, "left out of the scan",
                                {{"path", relative(path)}});
            }
            return;
        }
        const bool matters = real_folder || (is_link && input_.follow_links) ||
                             (type == DT_REG && file_kind(name) != FileKind::Other);
        if (matters && refuse_unusable_name(stack_[parent_index].path, name)) {
            return;
        }

        if (is_link) {
            visit_link(parent_fd, path, name, depth);
        } else if (real_folder) {
            visit_folder(parent_fd, path, name, depth);
        } else if (type == DT_REG) {
            add_file(path, name);
        }
        // Pipes, sockets and devices are never read as music.
    }

    void visit_link(int parent_fd, const std::string& path, std::string_view name,
                    std::size_t depth) {
        if (!input_.follow_links) {
            note_skipped_link(out_, relative(path), LinkSkipReason::NotFollowed);
            return;
        }
        const auto canonical = canonical_path(path);
        if (!canonical) {
            note_skipped_link(out_, relative(path), LinkSkipReason::TargetUnreadable);
            return;
        }
        if (!admitted(*canonical)) {
            note_skipped_link(out_, relative(path), LinkSkipReason::OutsideLibrary);
            return;
        }
        const std::string name_text(name);
        struct stat target {};
        if (::fstatat(parent_fd, name_text.c_str(), &target, 0) != 0) {
            note_skipped_link(out_, relative(path), LinkSkipReason::TargetUnreadable);
            return;
        }
        if (S_ISDIR(target.st_mode)) {
            const int fd =
                ::openat(parent_fd, name_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                note_skipped_link(out_, relative(path), LinkSkipReason::TargetUnreadable);
                return;
            }
            push(fd, path, depth, true);
        } else if (S_ISREG(target.st_mode)) {
            add_file(path, name);
        }
    }

    void visit_folder(int parent_fd, const std::string& path, std::string_view name,
                      std::size_t depth) {
        if (input_.follow_links && !input_.link_roots.empty()) {
            // A real folder below a followed link may lie in another library.
            const auto canonical = canonical_path(path);
            if (!canonical || !admitted(*canonical)) {
                note_skipped_link(out_, relative(path), LinkSkipReason::OutsideLibrary);
                return;
            }
        }
        const int fd = ::openat(parent_fd, std::string(name).c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            note_unusable_folder(out_, input_, path, unreadable_folder);
            return;
        }
        if (!take_folder_rules(read_ignore_file(fd, false), path)) {
            ::close(fd);
            return;
        }
        push(fd, path, depth, true);
    }

    bool admitted(const std::string& canonical) const {
        return is_inside(canonical, root_) ||
               is_admissible(canonical, input_.link_roots, input_.other_roots);
    }

    // A file is judged by the name of the path it is catalogued under: a followed link by its
    // target's name.
    void add_file(const std::string& path, std::string_view name) {
        if (!input_.follow_links && file_kind(name) == FileKind::Other) {
            return; // the common case decided without building the record
        }
        auto mapped = discovered_file(input_, path);
        if (!mapped) {
            return;
        }
        const std::string_view absolute = mapped->absolute_path;
        const FileKind kind = file_kind(absolute.substr(absolute.rfind('/') + 1));
        if (kind == FileKind::Video || kind == FileKind::AudioAndVideo) {
            out_.video_files.push_back(*mapped);
        }
        if (kind == FileKind::Audio || kind == FileKind::AudioAndVideo) {
            out_.audio_files.push_back(std::move(*mapped));
        }
    }

    // ".mp4" files named like an audio file beside them (or in a clips folder below it) that
    // hold a video track are music videos, not tracks.
    void take_out_music_videos() {
        // Only ".mp4" files can be music videos among the audio files.
        if (std::none_of(out_.audio_files.begin(), out_.audio_files.end(),
                         [](const DiscoveredFile& file) {
                             const std::string_view path = file.relative_path;
                             return path.size() >= 4 &&
                                    util::equals_ascii_ci(path.substr(path.size() - 4), ".mp4");
                         })) {
            return;
        }
        std::vector<std::filesystem::path> relative_paths;
        relative_paths.reserve(out_.audio_files.size());
        for (const auto& file : out_.audio_files) {
            relative_paths.emplace_back(file.relative_path);
        }
        std::vector<bool> is_video(out_.audio_files.size(), false);
        std::size_t count = 0;
        for (const std::size_t index : core::clips::index_by_stem(relative_paths)) {
            if (core::clips::mp4_has_video_track(out_.audio_files[index].absolute_path)) {
                is_video[index] = true;
                ++count;
            }
        }
        if (count == 0) {
            return;
        }
        std::vector<DiscoveredFile> kept;
        kept.reserve(out_.audio_files.size() - count);
        for (std::size_t i = 0; i < out_.audio_files.size(); ++i) {
            if (!is_video[i]) {
                kept.push_back(std::move(out_.audio_files[i]));
            }
        }
        out_.audio_files = std::move(kept);
        util::log_debug(discovery_log_target, "music videos left out of the walk",
                        {{"count", count}});
    }

    const WalkInput& input_;
    WalkOutcome& out_;
    const std::string& root_;
    RuleMap rules_;
    std::vector<Frame> stack_;
    std::unordered_set<std::string> noted_names_;
    std::unordered_set<std::string> folders_with_sidecars_; // as walked
    std::unordered_map<std::string, FileKind> kinds_;       // by lower-case extension
};

} // namespace

bool is_left_out_name(std::string_view name, std::size_t depth, bool real_folder) {
    if (name.empty()) {
        return false;
    }
    if (name.front() == '.') {
        return !is_uploads_folder(name, depth, real_folder);
    }
    static constexpr std::array<std::string_view, 6> system_names{
        "@eadir",     "#recycle",     "#snapshot",
        "lost+found", "$recycle.bin", "System Volume Information"};
    return std::any_of(system_names.begin(), system_names.end(),
                       [name](std::string_view s) { return util::equals_ascii_ci(name, s); });
}

bool is_audio_name(std::string_view name) {
    const auto extension = core::clips::lowercase_extension(std::filesystem::path(name));
    if (!extension || *extension == "wv" || *extension == "ape") {
        return false;
    }
    return std::find(audio_extensions.begin(), audio_extensions.end(), *extension) !=
           audio_extensions.end();
}

WalkOutcome walk_library(const WalkInput& input,
                         const std::optional<std::vector<std::string>>& scope) {
    WalkOutcome out;
    Walker walker(input, out);
    walker.read_root_rules();
    if (!scope) {
        walker.walk(StartFolder{input.root.native(), 0}, true);
    } else {
        for (const auto& entry : *scope) {
            if (auto start = walker.open_scope_folder(entry)) {
                walker.walk(*start, false);
            }
        }
    }
    walker.finish();
    return out;
}

} // namespace tarnwick::library::scan
