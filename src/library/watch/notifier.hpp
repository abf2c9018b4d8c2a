#pragma once

// The file-system change notifier the watcher listens to: a thin wrapper over inotify.
//
// inotify watches single folders, so a recursive watch is one watch per folder, and a folder
// created or moved in below a watched one is watched at once (recursively) by the notifier's own
// thread. Its events become items handed to a callback on that thread; the callback only queues
// them. The kernel gives one watch descriptor per folder (inode), so libraries with the same or
// nested roots share descriptors; each is counted per root that holds it and removed when the
// last of them lets go.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::library::watch {

// What happened to the paths of a success item. Access is a close after writing (reads are
// not subscribed): no change of its own, which the watcher passes over.
enum class ChangeKind { Create, Modify, Metadata, Remove, RenameFrom, RenameTo, Access };

// One report of the notifier: a success (a kind, the absolute paths it concerns, and `rescan`
// when events were lost), or an error (its display text and the paths it concerns).
struct NotifierItem {
    bool ok = true;
    ChangeKind kind = ChangeKind::Modify;
    std::vector<std::filesystem::path> paths;
    bool rescan = false;
    std::string error;
};

// A notifier that could not start, or a watch that could not be set or removed.
class WatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The two operations the watched library set needs of a notifier.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Watches the folder and (when `recursive`) every folder below it. On failure nothing of
    // this call stays watched and WatchError is thrown.
    virtual void watch(const std::filesystem::path& root, bool recursive) = 0;
    // Lets go of every watch the root holds. WatchError when the root is not watched.
    virtual void unwatch(const std::filesystem::path& root) = 0;
};

class InotifyNotifier final : public Notifier {
public:
    using Callback = std::function<void(NotifierItem)>;

    // Opens the inotify instance and starts the thread that reads it. WatchError when the
    // instance or the thread cannot be had.
    explicit InotifyNotifier(Callback callback);
    // Stops and joins the thread, then closes the instance (and with it every watch).
    ~InotifyNotifier() override;
    InotifyNotifier(const InotifyNotifier&) = delete;
    InotifyNotifier& operator=(const InotifyNotifier&) = delete;

    // The root is taken as given (a link naming it is followed, as the scan does); below it no
    // link is followed. A folder below that vanished or refuses access is left out; any other
    // failure (the per-user watch limit among them) fails the watch.
    void watch(const std::filesystem::path& root, bool recursive) override;
    void unwatch(const std::filesystem::path& root) override;

    // How many watch descriptors are held now.
    std::size_t descriptor_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::library::watch
