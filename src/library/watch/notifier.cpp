#include "library/watch/notifier.hpp"

#include "util/logging.hpp"
#include "util/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarnwick::library::watch {
namespace {

namespace fs = std::filesystem;

// Reads are left out on purpose: playing a file must not look like a change.
constexpr std::uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF;
constexpr std::uint32_t root_mask = folder_events | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t below_mask = root_mask | IN_DONT_FOLLOW;

// Events are read in pieces of this size; one event is at most NAME_MAX + 1 bytes of name
// after its header, so every event fits.
constexpr std::size_t read_buffer_size = 64 * 1024;

std::string key_of(const fs::path& path) {
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::string child_path(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// A folder that vanished, turned into something else, or refuses access.
bool is_skippable(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
           error == ELOOP;
}

std::string failure_text(const std::string& path, int error) {
    return "could not watch " + util::log_quoted(path) + ": " + util::os_error_text(error);
}

} // namespace

struct InotifyNotifier::State {
    struct Holder {
        std::string root;
        std::string path;
    };

    int inotify_fd = -1;
    int stop_fd = -1;
    Callback callback;
    std::thread thread;

    mutable std::mutex mutex;
    std::unordered_map<int, std::vector<Holder>> by_wd;
    std::unordered_map<std::string, std::unordered_set<int>> by_root;
    std::unordered_set<int> reported; // root descriptors whose loss was already reported

    ~State() {
        for (const int fd : {inotify_fd, stop_fd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Adds (or refreshes) one folder's watch for `root`; the errno on failure.
    int add_one(const std::string& root, const std::string& path, bool follow,
                std::vector<int>& added) {
        const int wd =
            ::inotify_add_watch(inotify_fd, path.c_str(), follow ? root_mask : below_mask);
        if (wd < 0) {
            return errno;
        }
        auto& holders = by_wd[wd];
        const auto held = std::find_if(holders.begin(), holders.end(),
                                       [&](const Holder& holder) { return holder.root == root; });
        if (held == holders.end()) {
            holders.push_back(Holder{root, path});
            by_root[root].insert(wd);
            added.push_back(wd);
        } else {
            held->path = path; // the folder was moved: its events now carry the new path
        }
        return 0;
    }

    // Watches `start` and, when `recursive`, every folder below it without following a link.
    // A folder below that vanished or refuses access is left out; `start` itself only when it
    // is not a root (a folder created and gone again). Throws WatchError for anything else.
    void add_tree(const std::string& root, const std::string& start, bool start_is_root,
                  bool recursive, std::vector<int>& added) {
        std::vector<std::string> pending{start};
        std::set<std::pair<dev_t, ino_t>> seen;
        bool first = true;
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            const bool follow = first && start_is_root;
            const bool must_work = follow;
            first = false;
            if (const int error = add_one(root, folder, follow, added); error != 0) {
                if (!must_work && is_skippable(error)) {
                    continue;
                }
                throw WatchError(failure_text(folder, error));
            }
            if (!recursive) {
                return;
            }
            list_folders(folder, follow, must_work, seen, pending);
        }
    }

    void list_folders(const std::string& folder, bool follow, bool must_work,
                      std::set<std::pair<dev_t, ino_t>>& seen, std::vector<std::string>& out) {
        const int fd =
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            if (!must_work && is_skippable(errno)) {
                return;
            }
            throw WatchError(failure_text(folder, errno));
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !seen.emplace(info.st_dev, info.st_ino).second) {
            ::close(fd); // a bind mount leading back: its folders are already listed
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            ::close(fd);
            throw WatchError(failure_text(folder, error));
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                const int error = errno;
                ::closedir(dir);
                if (error != 0 && !(!must_work && is_skippable(error))) {
                    throw WatchError(failure_text(folder, error));
                }
                return;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat child {};
                is_folder =
                    ::fstatat(::dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(child.st_mode);
            }
            if (is_folder) {
                out.push_back(child_path(folder, name));
            }
        }
    }

    // Lets go of the root's hold on one descriptor; the last holder removes the watch (its
    // IN_IGNORED then finds no entry and is passed over).
    void release(int wd, const std::string& root) {
        auto found = by_wd.find(wd);
        if (found != by_wd.end()) {
            auto& holders = found->second;
            std::erase_if(holders, [&](const Holder& holder) { return holder.root == root; });
            if (holders.empty()) {
                by_wd.erase(found);
                reported.erase(wd);
                ::inotify_rm_watch(inotify_fd, wd);
            }
        }
        if (auto held = by_root.find(root); held != by_root.end()) {
            held->second.erase(wd);
            if (held->second.empty()) {
                by_root.erase(held);
            }
        }
    }

    // Drops the root's watches of a folder moved away and of everything below it; a move
    // within the library watches it again under its new name.
    void release_below(const std::string& root, const std::string& path) {
        const auto held = by_root.find(root);
        if (held == by_root.end()) {
            return;
        }
        const std::string prefix = path + '/';
        std::vector<int> gone;
        for (const int wd : held->second) {
            for (const auto& holder : by_wd[wd]) {
                if (holder.root == root &&
                    (holder.path == path || holder.path.starts_with(prefix))) {
                    gone.push_back(wd);
                }
            }
        }
        for (const int wd : gone) {
            release(wd, root);
        }
    }

    void forget(int wd) {
        const auto found = by_wd.find(wd);
        if (found == by_wd.end()) {
            return;
        }
        for (const auto& holder : found->second) {
            if (auto held = by_root.find(holder.root); held != by_root.end()) {
                held->second.erase(wd);
                if (held->second.empty()) {
                    by_root.erase(held);
                }
            }
        }
        by_wd.erase(found);
        reported.erase(wd);
    }

    void lost_watch(int wd, const std::vector<Holder>& holders, std::string text,
                    std::vector<NotifierItem>& items) {
        NotifierItem item{false, ChangeKind::Remove, {}, false, std::move(text)};
        for (const auto& holder : holders) {
            if (holder.path == holder.root) {
                item.paths.emplace_back(holder.root);
            }
        }
        if (!item.paths.empty() && reported.insert(wd).second) {
            items.push_back(std::move(item));
        }
    }

    void handle(const inotify_event& event, std::vector<NotifierItem>& items) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            items.push_back(NotifierItem{true, ChangeKind::Modify, {}, true, {}});
            return;
        }
        const auto found = by_wd.find(event.wd);
        if (found == by_wd.end()) {
            return; // a watch we removed ourselves
        }
        const std::vector<Holder> holders = found->second;
        if ((event.mask & IN_IGNORED) != 0) {
            lost_watch(event.wd, holders, "the watch of the folder was removed", items);
            forget(event.wd);
            return;
        }
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
            const bool unmounted = (event.mask & IN_UNMOUNT) != 0;
            lost_watch(event.wd, holders,
                       unmounted ? "the file system of the watched folder was unmounted"
                       : (event.mask & IN_DELETE_SELF) != 0 ? "the watched folder was deleted"
                                                            : "the watched folder was moved",
                       items);
            // A folder below a root tells its own deletion or move through its parent; an
            // unmount only here.
            if (unmounted) {
                NotifierItem item{true, ChangeKind::Remove, {}, false, {}};
                for (const auto& holder : holders) {
                    if (holder.path != holder.root) {
                        item.paths.emplace_back(holder.path);
                    }
                }
                if (!item.paths.empty()) {
                    items.push_back(std::move(item));
                }
            }
            return;
        }
        ChangeKind kind;
        if ((event.mask & IN_CREATE) != 0) {
            kind = ChangeKind::Create;
        } else if ((event.mask & IN_DELETE) != 0) {
            kind = ChangeKind::Remove;
        } else if ((event.mask & IN_MOVED_FROM) != 0) {
            kind = ChangeKind::RenameFrom;
        } else if ((event.mask & IN_MOVED_TO) != 0) {
            kind = ChangeKind::RenameTo;
        } else if ((event.mask & IN_ATTRIB) != 0) {
            kind = ChangeKind::Metadata;
        } else if ((event.mask & IN_MODIFY) != 0) {
            kind = ChangeKind::Modify;
        } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
            // A close is no change of its own: readers that open files for writing (a tag
            // library does) close them unwritten, and a real write already gave IN_MODIFY.
            kind = ChangeKind::Access;
        } else {
            return;
        }
        const std::string_view name(event.name,
                                    event.len == 0 ? 0 : ::strnlen(event.name, event.len));
        NotifierItem item{true, kind, {}, false, {}};
        std::vector<NotifierItem> failures;
        for (const auto& holder : holders) {
            const std::string path = name.empty() ? holder.path : child_path(holder.path, name);
            if (std::find(item.paths.begin(), item.paths.end(), fs::path(path)) ==
                item.paths.end()) {
                item.paths.emplace_back(path);
            }
            if ((event.mask & IN_ISDIR) == 0 || name.empty()) {
                continue;
            }
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                try {
                    std::vector<int> added;
                    add_tree(holder.root, path, false, true, added);
                } catch (const WatchError& error) {
                    failures.push_back(NotifierItem{false, kind, {path}, false, error.what()});
                }
            } else if ((event.mask & IN_MOVED_FROM) != 0) {
                release_below(holder.root, path);
            }
        }
        items.push_back(std::move(item));
        for (auto& failure : failures) {
            items.push_back(std::move(failure));
        }
    }

    void deliver(std::vector<NotifierItem>& items) {
        for (auto& item : items) {
            try {
                callback(std::move(item));
            } catch (const std::exception&) {
                // Nothing may leave this thread; an item that cannot be queued is lost, as
                // when the queue is closed.
            }
        }
        items.clear();
    }

    void run() {
        alignas(inotify_event) char buffer[read_buffer_size];
        std::vector<NotifierItem> items;
        for (;;) {
            pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
            if (got <= 0) {
                continue; // EINTR or EAGAIN: poll again
            }
            {
                std::lock_guard lock(mutex);
                std::size_t offset = 0;
                const auto total = static_cast<std::size_t>(got);
                while (total - offset >= sizeof(inotify_event)) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    const std::size_t size = sizeof(inotify_event) + event->len;
                    if (size > total - offset) {
                        break; // never for the kernel's own records
                    }
                    handle(*event, items);
                    offset += size;
                }
            }
            deliver(items);
        }
    }
};

InotifyNotifier::InotifyNotifier(Callback callback) : state_(std::make_shared<State>()) {
    state_->callback = std::move(callback);
    state_->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->inotify_fd < 0) {
        throw WatchError("could not open an inotify instance: " + util::os_error_text(errno));
    }
    state_->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->stop_fd < 0) {
        throw WatchError("could not open an event descriptor: " + util::os_error_text(errno));
    }
    try {
        state_->thread = std::thread([state = state_.get()] { state->run(); });
    } catch (const std::system_error& error) {
        throw WatchError(std::string("could not start the notifier thread: ") + error.what());
    }
}

InotifyNotifier::~InotifyNotifier() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->stop_fd, &one, sizeof one);
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

void InotifyNotifier::watch(const fs::path& root, bool recursive) {
    const std::string key = key_of(root);
    std::lock_guard lock(state_->mutex);
    std::vector<int> added;
    try {
        state_->add_tree(key, key, true, recursive, added);
    } catch (const WatchError&) {
        for (const int wd : added) {
            state_->release(wd, key);
        }
        throw;
    }
}

void InotifyNotifier::unwatch(const fs::path& root) {
    const std::string key = key_of(root);
    std::lock_guard lock(state_->mutex);
    const auto held = state_->by_root.find(key);
    if (held == state_->by_root.end()) {
        throw WatchError("the folder " + util::log_quoted(key) + " is not watched");
    }
    const std::vector<int> descriptors(held->second.begin(), held->second.end());
    for (const int wd : descriptors) {
        state_->release(wd, key);
    }
}

std::size_t InotifyNotifier::descriptor_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->by_wd.size();
}

} // namespace tarnwick::library::watch
