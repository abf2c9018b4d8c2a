#include "media/transcode_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "media/file_answers.hpp"
#include "media/tools.hpp"
#include "media/transcode_estimate.hpp"
#include "media/transcode_names.hpp"
#include "media/transcode_permits.hpp"
#include "util/descriptor.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace tarnwick::media {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view cache_log_target = "tarnwick_server::media::transcode";

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Counts one transcode in `active` for as long as it lives.
class ActiveCount {
public:
    explicit ActiveCount(TranscodeService& service) : active_(&service.active) { ++*active_; }
    ActiveCount(ActiveCount&& other) noexcept : active_(std::exchange(other.active_, nullptr)) {}
    ActiveCount& operator=(ActiveCount&&) = delete;
    ~ActiveCount() {
        if (active_) {
            --*active_;
        }
    }

private:
    std::atomic<std::uint64_t>* active_;
};

} // namespace

ChildEnd wait_for_exit(util::ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                       int stop_fd) {
    using namespace std::chrono;
    // A descriptor that becomes readable when the child exits; without one (an old kernel) the
    // wait looks again every 50 ms.
    const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closer{pid_fd};
    while (true) {
        if (auto status = child.wait_until(steady_clock::now())) {
            return {ChildEnd::Kind::Exited, *status};
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return {ChildEnd::Kind::Deadline, {}};
        }
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
        const long long slice =
            pid_fd >= 0 ? std::min<long long>(left, 1000) : std::min<long long>(left, 50);
        const int ready = ::poll(fds, pid_fd >= 0 ? 2 : 1, static_cast<int>(slice));
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            return {ChildEnd::Kind::Stopped, {}};
        }
    }
}

void commit_entry(const fs::path& working, const fs::path& final_path) {
    const int fd = ::open(working.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw fs::filesystem_error("cannot open the working file", working,
                                   std::error_code(errno, std::generic_category()));
    }
    const int synced = ::fsync(fd);
    const int code = errno;
    ::close(fd);
    if (synced != 0) {
        throw fs::filesystem_error("cannot flush the working file", working,
                                   std::error_code(code, std::generic_category()));
    }
    fs::rename(working, final_path);
}

void record_use(TranscodeService& service, const fs::path& final_path) {
    service.last_used.record(final_path);
}

void prune_cache(TranscodeService& service) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        std::uint64_t length;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator listing(service.transcode_cache_dir, ec);
    if (ec) {
        return;
    }
    for (const auto& item : listing) {
        const fs::path& path = item.path();
        const std::string name = path.filename().native();
        if (util::is_valid_utf8(name) && is_working_name(name)) {
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
            continue;
        }
        const auto length = static_cast<std::uint64_t>(info.st_size);
        total = length > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + length;
        auto time = service.last_used.get(path);
        if (!time) {
            std::error_code time_error;
            time = fs::last_write_time(path, time_error);
            if (time_error) {
                continue;
            }
        }
        entries.push_back({path, *time, length});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.time < b.time; });
    std::uint64_t deleted = 0;
    for (const auto& entry : entries) {
        if (total <= service.transcode_cache_max_bytes) {
            break;
        }
        std::error_code remove_error;
        if (fs::remove(entry.path, remove_error) && !remove_error) {
            total -= std::min(total, entry.length);
            service.last_used.forget(entry.path);
            ++deleted;
        }
    }
    if (deleted > 0) {
        util::log_debug(cache_log_target, "transcode cache pruned", {{"files", deleted}});
    }
}

std::size_t remove_working_files(const fs::path& cache_dir) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator listing(cache_dir, ec);
    if (ec) {
        return 0;
    }
    for (const auto& item : listing) {
        std::error_code status_error;
        const auto status = item.symlink_status(status_error);
        if (status_error || fs::is_directory(status) ||
            !is_working_name(item.path().filename().native())) {
            continue;
        }
        std::error_code remove_error;
        if (fs::remove(item.path(), remove_error)) {
            ++removed;
        }
    }
    return removed;
}

std::optional<int> open_entry(const fs::path& final_path) {
    const int fd = ::open(final_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    return fd;
}

bool fit_entry_file(int fd, std::uint64_t size, const EntryFit& fit) {
    if (size >= fit.length) {
        return ::ftruncate(fd, static_cast<off_t>(fit.length)) == 0;
    }
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
        return false;
    }
    const std::string_view lead = padding_lead(fit.format);
    std::uint64_t left = fit.length - size;
    std::vector<char> filler(static_cast<std::size_t>(std::min<std::uint64_t>(left, 64 * 1024)),
                             '\0');
    std::copy_n(lead.begin(), std::min(lead.size(), filler.size()), filler.begin());
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
        std::size_t done = 0;
        while (done < piece) {
            const ssize_t n = ::write(fd, filler.data() + done, piece - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        left -= piece;
        std::fill_n(filler.begin(), std::min(lead.size(), filler.size()), '\0');
    }
    return true;
}

std::optional<int> fill_cache(TranscodeService& service, Command command,
                              const fs::path& final_path, std::chrono::milliseconds deadline,
                              const fs::path& input, std::optional<EntryFit> fit) {
    const fs::path working = working_path(final_path);
    command.args.push_back("-y");
    command.args.push_back(working.string());
    std::optional<util::OwnedChild> child;
    try {
        child.emplace(util::ChildProcess::spawn(command.program, command.args, util::Output::Null));
    } catch (const util::SpawnError& e) {
        util::log_warn(cache_log_target, "failed to spawn ffmpeg for a cache fill",
                       {{"error", std::string_view(e.what())}});
        return std::nullopt;
    }
    const auto end = wait_for_exit(**child, std::chrono::steady_clock::now() + deadline,
                                   service.tasks.stop_fd());
    if (end.kind != ChildEnd::Kind::Exited || !end.status.success()) {
        (*child)->kill();
        if (end.kind != ChildEnd::Kind::Stopped) {
            util::log_warn(cache_log_target, "ffmpeg cache fill failed or ran past its deadline",
                           {{"path", input.string()}});
        }
        remove_quietly(working);
        return std::nullopt;
    }
    if (const auto existing = open_entry(final_path)) {
        remove_quietly(working);
        return existing;
    }
    if (fit) {
        const util::Descriptor file(::open(working.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 ||
            !fit_entry_file(file.get(), static_cast<std::uint64_t>(info.st_size), *fit)) {
            util::log_warn(cache_log_target, "transcode cache fill could not be committed",
                           {{"error", util::os_error_text(errno)}});
            remove_quietly(working);
            return std::nullopt;
        }
    }
    try {
        commit_entry(working, final_path);
    } catch (const fs::filesystem_error& e) {
        util::log_warn(cache_log_target, "transcode cache fill could not be committed",
                       {{"error", util::os_error_text(e.code().value())}});
        remove_quietly(working);
        return std::nullopt;
    }
    record_use(service, final_path);
    const auto opened = open_entry(final_path);
    prune_cache(service);
    return opened;
}

void spawn_cache_fill(TranscodeService& service, const fs::path& input,
                      json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                      std::optional<std::int32_t> gain, std::string_view key,
                      const fs::path& final_path, std::chrono::milliseconds deadline,
                      std::optional<EntryFit> fit) {
    auto guard = service.filling->try_acquire(key);
    if (!guard) {
        return;
    }
    // Only while two global slots are free, keeping one: a background fill never takes the
    // last slot a listener could have.
    auto permits = service.transcode_permits.try_acquire(2);
    if (!permits) {
        return;
    }
    permits->pop_back();
    Command command;
    try {
        command = ffmpeg_args(service.ffmpeg_path, input, format, bitrate_kbps, gain, 0,
                              Shaping{fit.has_value(), false});
    } catch (const media::MediaError&) {
        return;
    }
    struct Fill {
        CacheFillGuard guard;
        util::Semaphore::Permit permit;
        ActiveCount active;
        Command command;
        fs::path final_path;
        fs::path input;
        std::optional<EntryFit> fit;
    };
    auto fill = std::make_shared<Fill>(Fill{std::move(*guard), std::move(permits->front()),
                                            ActiveCount(service), std::move(command), final_path,
                                            input, fit});
    service.tasks.run([&service, fill, deadline]() mutable {
        if (const auto fd = fill_cache(service, fill->command, fill->final_path, deadline,
                                       fill->input, fill->fit)) {
            ::close(*fd);
        }
        fill.reset(); // the key, the permit and the count go back before the thread ends
    });
}

std::optional<int> fill_and_wait(TranscodeService& service, const util::Uuid& account,
                                 const fs::path& input, json::TranscodeFormat format,
                                 std::uint32_t bitrate_kbps, std::optional<std::int32_t> gain,
                                 std::uint64_t offset_ms, std::string_view key,
                                 const fs::path& final_path, std::chrono::milliseconds deadline,
                                 Shaping shaping) {
    auto lock = service.key_locks->acquire(key);
    if (const auto existing = open_entry(final_path)) {
        return existing; // made by the request that held the key before
    }
    auto permits = acquire_permits(service.transcode_permits, *service.user_permits, account);
    if (!permits) {
        throw media::MediaError(media::MediaError::Kind::Busy);
    }
    Command command = ffmpeg_args(service.ffmpeg_path, input, format, bitrate_kbps, gain, offset_ms,
                                  Shaping{shaping.constant_rate, false});
    struct Fill {
        TranscodePermits permits;
        KeyLock lock;
        ActiveCount active;
        Command command;
        std::promise<std::optional<int>> result;
    };
    auto fill = std::make_shared<Fill>(
        Fill{std::move(*permits), std::move(lock), ActiveCount(service), std::move(command), {}});
    auto result = fill->result.get_future();
    const bool started = service.tasks.run(
        [&service, fill = std::move(fill), final_path, deadline, input]() mutable {
            auto fd = fill_cache(service, fill->command, final_path, deadline, input);
            auto promise = std::move(fill->result);
            fill.reset(); // permits, key and count go back before the waiting request goes on
            promise.set_value(fd);
        });
    if (!started) {
        throw media::MediaError(media::MediaError::Kind::Internal);
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

} // namespace tarnwick::media
