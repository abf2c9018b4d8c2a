#pragma once

// The spectral analyser of one file: decoded audio (interleaved signed 32-bit little-endian
// samples, in blocks of any length) in, one `QualityMeasurement` out. Nothing here touches the
// database, the file system or the network.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quality/bandwidth.hpp"

namespace tarnwick::quality {

enum class Outcome { Measured, Silent, Unreadable };
enum class Failure { Decode, Timeout };

std::string_view outcome_text(Outcome outcome) noexcept;
std::string_view failure_text(Failure failure) noexcept;

// One file's measurement. `measured` carries wall_db and the spectrum (and a cutoff when a
// wall was found), `silent` only the bits, `unreadable` only its failure.
struct QualityMeasurement {
    Outcome outcome = Outcome::Unreadable;
    std::optional<double> cutoff_hz;
    std::optional<double> wall_db;
    std::optional<std::int64_t> effective_bits; // 1..32
    std::optional<std::array<std::uint8_t, 256>> spectrum;
    std::optional<Failure> failure;

    static QualityMeasurement unreadable(Failure failure);
    friend bool operator==(const QualityMeasurement&, const QualityMeasurement&) = default;
};

struct PcmAnalysis {
    BandwidthAnalyser analyser;
    std::uint64_t sample_frames = 0; // complete interleaved frames read
    std::uint32_t sample_bits = 0;   // the OR of every sample's raw bit pattern
};

// The blocking loop's state, fed inline by whoever reads the decoder: bytes in any split, a
// sample frame completed across blocks by the carried bytes. The carry never exceeds one
// sample frame; nothing is allocated per block.
class PcmFeed {
public:
    PcmFeed(double sample_rate, std::size_t channels);
    void feed(std::span<const std::uint8_t> bytes);
    // Bytes still carried (part of a frame) are dropped.
    PcmAnalysis finish() &&;

private:
    void take_frame(const std::uint8_t* bytes);
    PcmAnalysis analysis_;
    std::size_t channels_;
    std::vector<std::uint8_t> carry_;
    std::size_t carried_ = 0;
    std::vector<float> frame_;
};

// Runs a feed over every block `next` hands out until it answers nothing.
PcmAnalysis analyse_pcm(const std::function<std::optional<std::span<const std::uint8_t>>()>& next,
                        double sample_rate, std::size_t channels);

// `measured` or `silent` (never `unreadable`): effective bits unless every sample was zero or
// the source is floating point, then the wall search and the compact spectrum.
QualityMeasurement finish_measurement(PcmAnalysis analysis, bool floating_point);

} // namespace tarnwick::quality
