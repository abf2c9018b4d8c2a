#include "quality/measure.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <sys/eventfd.h>
#include <unistd.h>

#include "util/child_process.hpp"
#include "util/descriptor.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace tarnwick::quality {

namespace {

using Clock = std::chrono::steady_clock;

// The decoder's pipe holds eight reads' worth: when the analyser falls behind, ffmpeg waits.
constexpr std::size_t kReadSize = 65536;
constexpr int kPipeBytes = 8 * static_cast<int>(kReadSize);
// ffprobe prints three short lines; anything past this is not kept.
constexpr std::size_t kProbeOutputCap = 64 * 1024;

enum class Ready { Readable, Stopped, TimedOut };

Ready wait_readable(int fd, const StopSignal& stop, Clock::time_point deadline) {
    for (;;) {
        if (stop.raised()) {
            return Ready::Stopped;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Ready::TimedOut;
        }
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop.fd(), POLLIN, 0}};
        const int n =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) {
            return Ready::Readable; // the read reports the failure
        }
        if (n <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return Ready::Stopped;
        }
        if (fds[0].revents != 0) {
            return Ready::Readable;
        }
    }
}

// How reading a child's output to its end went.
enum class Drained { Ended, Stopped, TimedOut, Failed };

// Reads `fd` until the child closes it, handing each chunk to `take`; gives up when `stop` is
// raised, at the deadline, or on a read error.
template <class Take>
Drained read_to_end(int fd, const StopSignal& stop, Clock::time_point deadline,
                    std::span<std::uint8_t> buffer, Take&& take) {
    for (;;) {
        const Ready ready = wait_readable(fd, stop, deadline);
        if (ready == Ready::Stopped) {
            return Drained::Stopped;
        }
        if (ready == Ready::TimedOut) {
            return Drained::TimedOut;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return Drained::Failed;
        }
        if (n == 0) {
            return Drained::Ended;
        }
        take(std::span<const std::uint8_t>(buffer.first(static_cast<std::size_t>(n))));
    }
}

enum class Exit { Exited, Stopped, TimedOut };
struct Waited {
    Exit how = Exit::Exited;
    util::ExitStatus status;
};

Waited wait_exit(util::ChildProcess& child, const StopSignal& stop, Clock::time_point deadline) {
    for (;;) {
        const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
        if (auto status = child.wait_until(slice)) {
            return {Exit::Exited, *status};
        }
        if (stop.raised()) {
            return {Exit::Stopped, {}};
        }
        if (Clock::now() >= deadline) {
            return {Exit::TimedOut, {}};
        }
    }
}

util::OwnedChild start(const std::filesystem::path& program, const std::vector<std::string>& args) {
    try {
        return util::OwnedChild(util::ChildProcess::spawn(program, args, util::Output::Capture));
    } catch (const util::SpawnError& error) {
        throw ToolStartError(program.string() + ": " + error.what());
    }
}

using util::Descriptor;

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    return text.substr(first, last - first + 1);
}

std::optional<double> parse_rate(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> parse_channels(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    return util::decimal_u64(text);
}

} // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw std::runtime_error("cannot create a stop signal: " + util::os_error_text(errno));
    }
}

StopSignal::~StopSignal() {
    ::close(fd_);
}

void StopSignal::raise() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

bool StopSignal::raised() const noexcept {
    pollfd fd{fd_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

std::chrono::milliseconds time_budget(std::int64_t duration_ms) noexcept {
    constexpr std::int64_t ceiling = 1'800'000;
    const std::int64_t length = std::max<std::int64_t>(duration_ms, 0);
    return std::chrono::milliseconds(length >= ceiling - 60'000 ? ceiling : length + 60'000);
}

std::optional<std::string> probe_field(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return std::string(trim(line.substr(key.size() + 1)));
        }
    }
    return std::nullopt;
}

std::optional<ProbeResult> read_probe(std::string_view output) {
    ProbeResult probe;
    const auto rate_text = probe_field(output, "sample_rate");
    const auto channels_text = probe_field(output, "channels");
    if (!rate_text || !channels_text) {
        return std::nullopt;
    }
    const auto rate = parse_rate(*rate_text);
    if (!rate || !std::isfinite(*rate) || *rate <= 0) {
        return std::nullopt;
    }
    const auto channels = parse_channels(*channels_text);
    if (!channels || *channels < 1 || *channels > kMaxChannels) {
        return std::nullopt;
    }
    probe.sample_rate = *rate;
    probe.channels = *channels;
    if (const auto format = probe_field(output, "sample_fmt")) {
        probe.floating_point = format->starts_with("flt") || format->starts_with("dbl");
    }
    return probe;
}

std::vector<std::string> probe_arguments(const std::filesystem::path& file) {
    return {"-v",
            "error",
            "-select_streams",
            "a:0",
            "-show_entries",
            "stream=sample_rate,channels,sample_fmt",
            "-of",
            "default=noprint_wrappers=1",
            "-protocol_whitelist",
            "file",
            "-i",
            file.string()};
}

std::vector<std::string> decode_arguments(const std::filesystem::path& file) {
    // "-xerror": a file that decodes only in part fails instead of being judged on its half.
    return {"-nostdin",  "-hide_banner", "-loglevel",   "error",
            "-xerror",   "-threads",     "1",           "-protocol_whitelist",
            "file",      "-i",           file.string(), "-map",
            "0:a:0",     "-f",           "s32le",       "-acodec",
            "pcm_s32le", "pipe:1"};
}

std::optional<QualityMeasurement> measure_file(const std::filesystem::path& ffprobe,
                                               const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& file,
                                               std::chrono::milliseconds budget,
                                               const StopSignal& stop) {
    const auto started = Clock::now();
    const auto deadline = started + budget;
    const auto decode_failure = QualityMeasurement::unreadable(Failure::Decode);

    // The probe, within its own 30 seconds.
    std::string output;
    {
        auto probe = start(ffprobe, probe_arguments(file));
        const Descriptor out(probe->take_stdout());
        if (out.get() < 0) {
            return decode_failure;
        }
        const auto probe_deadline = started + kProbeLimit;
        std::array<std::uint8_t, 4096> buffer{};
        const Drained drained = read_to_end(
            out.get(), stop, probe_deadline, buffer, [&](std::span<const std::uint8_t> chunk) {
                if (output.size() < kProbeOutputCap) {
                    output.append(reinterpret_cast<const char*>(chunk.data()),
                                  std::min(chunk.size(), kProbeOutputCap - output.size()));
                }
            });
        if (drained == Drained::Stopped) {
            return std::nullopt;
        }
        if (drained != Drained::Ended) {
            return decode_failure;
        }
        const Waited waited = wait_exit(*probe, stop, probe_deadline);
        if (waited.how == Exit::Stopped) {
            return std::nullopt;
        }
        if (waited.how == Exit::TimedOut || !waited.status.success()) {
            return decode_failure;
        }
    }
    const auto probe = read_probe(output);
    if (!probe) {
        return decode_failure;
    }

    // The decoding, within what is left of the budget.
    auto decoder = start(ffmpeg, decode_arguments(file));
    const Descriptor pipe(decoder->take_stdout());
    if (pipe.get() < 0) {
        return decode_failure;
    }
    ::fcntl(pipe.get(), F_SETPIPE_SZ, kPipeBytes); // where allowed; the default pipe works too
    ::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK);
    PcmFeed feed(probe->sample_rate, static_cast<std::size_t>(probe->channels));
    std::vector<std::uint8_t> buffer(kReadSize);
    const Drained drained =
        read_to_end(pipe.get(), stop, deadline, buffer,
                    [&](std::span<const std::uint8_t> chunk) { feed.feed(chunk); });
    if (drained == Drained::Stopped) {
        return std::nullopt;
    }
    if (drained == Drained::TimedOut) {
        return QualityMeasurement::unreadable(Failure::Timeout);
    }
    if (drained == Drained::Failed) {
        return decode_failure;
    }
    const Waited waited = wait_exit(*decoder, stop, deadline);
    if (waited.how == Exit::Stopped) {
        return std::nullopt;
    }
    if (waited.how == Exit::TimedOut) {
        return QualityMeasurement::unreadable(Failure::Timeout);
    }
    auto analysis = std::move(feed).finish();
    if (!waited.status.success() || analysis.sample_frames == 0) {
        return decode_failure;
    }
    return finish_measurement(std::move(analysis), probe->floating_point);
}

} // namespace tarnwick::quality
