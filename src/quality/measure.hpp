#pragma once

// One file measured through FFmpeg: ffprobe reads the first audio stream's rate, channels and
// sample format; ffmpeg decodes that stream to signed 32-bit PCM on a pipe that the analyser
// reads inline. Every way a file cannot be measured becomes `unreadable` with "decode" or
// "timeout"; nothing FFmpeg says is read, stored or logged (its words can carry the path).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quality/analyser.hpp"

namespace tarnwick::quality {

// A stop request that a poll can wait on beside a pipe: raised once, never lowered.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise() noexcept;
    bool raised() const noexcept;
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

// The program that could not be started (gone, not executable, no process or descriptor to
// spare): the server's failure, not the file's.
class ToolStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::seconds kProbeLimit{30};
// No more channels than FFmpeg itself handles; a probe claiming more is not believed.
inline constexpr std::uint64_t kMaxChannels = 512;

// The time a file may take, probe and decode together: its length plus a minute, at most half
// an hour; a negative length counts as 0.
std::chrono::milliseconds time_budget(std::int64_t duration_ms) noexcept;

// The value of the first line "key=value" (white space around the value trimmed; a "\r" ending
// a line dropped), or nothing.
std::optional<std::string> probe_field(std::string_view text, std::string_view key);

struct ProbeResult {
    double sample_rate = 0;
    std::uint64_t channels = 0;
    bool floating_point = false;
};
// The probe's three fields read from ffprobe's output; nothing when the rate is missing, not a
// finite number above 0, or the channel count is missing, 0 or above `kMaxChannels`.
std::optional<ProbeResult> read_probe(std::string_view output);

std::vector<std::string> probe_arguments(const std::filesystem::path& file);
std::vector<std::string> decode_arguments(const std::filesystem::path& file);

// The measurement of the file, or nothing when `stop` was raised first (both programs killed
// and reaped). Throws ToolStartError when ffprobe or ffmpeg cannot be started.
std::optional<QualityMeasurement> measure_file(const std::filesystem::path& ffprobe,
                                               const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& file,
                                               std::chrono::milliseconds budget,
                                               const StopSignal& stop);

} // namespace tarnwick::quality
