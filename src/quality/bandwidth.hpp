#pragma once

// The frame accumulation and the wall search of the spectral analyser: 4,096-point frames of
// every channel, Hann-windowed and transformed, their power summed per frequency bin; then the
// search for the steep drop a lossy encoder's low-pass filter leaves in the averaged spectrum.
//
// Every constant here is part of what a stored measurement means: changing one makes a new
// analyser generation (`kAnalyserVersion`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::quality {

inline constexpr std::size_t kFrameSize = 4096;
inline constexpr std::size_t kBins = kFrameSize / 2 + 1; // 2049: 0 Hz to Nyquist

// The state of one analysis run, owned by that run alone. Buffers are allocated once, when the
// analyser is made; accumulating a frame allocates nothing.
class BandwidthAnalyser {
public:
    BandwidthAnalyser(BandwidthAnalyser&&) noexcept;
    BandwidthAnalyser& operator=(BandwidthAnalyser&&) noexcept;
    BandwidthAnalyser(const BandwidthAnalyser&) = delete;
    BandwidthAnalyser& operator=(const BandwidthAnalyser&) = delete;
    ~BandwidthAnalyser();

    double sample_rate() const noexcept { return sample_rate_; }
    std::size_t channels() const noexcept { return channels_; }
    std::uint64_t accepted() const noexcept { return accepted_; }
    const std::vector<double>& power() const noexcept { return power_; }
    // The bytes the run's buffers take (reported by the benchmark).
    std::size_t buffer_bytes() const noexcept;

private:
    friend BandwidthAnalyser new_analyser(double sample_rate, std::size_t channels);
    friend void accumulate_frame(BandwidthAnalyser& analyser, std::span<const float> frame);
    BandwidthAnalyser() = default;
    void transform_frame();

    struct Plan;
    double sample_rate_ = 0;
    std::size_t channels_ = 1;
    std::size_t fill_ = 0;
    std::uint64_t accepted_ = 0;
    std::array<float, kFrameSize> window_{};
    std::vector<float> frames_; // channel-major: channel c's samples at c * kFrameSize
    std::vector<double> power_;
    std::unique_ptr<Plan> plan_; // the transform with its own aligned work and bin buffers
};

// A Hann window of period 4096 in single precision, w[0] = 0, no plan-dependent state.
std::array<float, kFrameSize> hann_window();

// Builds the window, the buffers and the transform plan; every accumulator zero. A channel
// count of 0 is taken as 1.
BandwidthAnalyser new_analyser(double sample_rate, std::size_t channels);

// Adds one sample frame (one f32 per channel, in channel order). Every 4,096th call analyses the
// completed frame, unless it is quieter than the silence gate.
void accumulate_frame(BandwidthAnalyser& analyser, std::span<const float> frame);

// True when a frame of this mean power (over all channels' unwindowed samples, full scale 1.0)
// is loud enough to analyse: at least -60 dBFS.
bool passes_silence_gate(double mean_power) noexcept;

// The bin counts that depend on the sample rate, each a rounded quotient.
struct BinCounts {
    std::size_t smoothing = 0; // e
    std::size_t window = 0;    // W
    std::size_t guard = 0;     // G
    std::size_t top = 0;       // T
    std::size_t first = 0;     // S
    std::size_t end = 0;       // E
};
BinCounts bin_counts(double sample_rate) noexcept;

struct WallSearch {
    bool wall = false;
    double cutoff_hz = 0;
    double wall_db = 0;
    double nyquist_hz = 0;
    std::vector<double> levels; // kBins mean levels in dB
};

// Nothing when no frame was accepted.
std::optional<WallSearch> find_wall(BandwidthAnalyser analyser);
// The search over mean bin levels (dB, `kBins` of them) at a sample rate.
WallSearch search_levels(std::vector<double> levels, double sample_rate);

// 256 bands of mean power from 0 Hz to Nyquist, each in half-decibels under the loudest band.
std::array<std::uint8_t, 256> compact_spectrum(std::span<const double> levels);

} // namespace tarnwick::quality
