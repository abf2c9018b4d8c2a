#include "quality/analyser.hpp"

#include <bit>
#include <cstring>

namespace tarnwick::quality {

std::string_view outcome_text(Outcome outcome) noexcept {
    switch (outcome) {
    case Outcome::Measured:
        return "measured";
    case Outcome::Silent:
        return "silent";
    case Outcome::Unreadable:
        break;
    }
    return "unreadable";
}

std::string_view failure_text(Failure failure) noexcept {
    return failure == Failure::Timeout ? "timeout" : "decode";
}

QualityMeasurement QualityMeasurement::unreadable(Failure failure) {
    QualityMeasurement m;
    m.outcome = Outcome::Unreadable;
    m.failure = failure;
    return m;
}

PcmFeed::PcmFeed(double sample_rate, std::size_t channels)
    : analysis_{new_analyser(sample_rate, channels), 0, 0},
      channels_(std::max<std::size_t>(channels, 1)), carry_(4 * channels_),
      frame_(channels_, 0.0f) {}

void PcmFeed::take_frame(const std::uint8_t* bytes) {
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::uint8_t* p = bytes + 4 * c;
        const std::uint32_t raw =
            static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        analysis_.sample_bits |= raw;
        const auto value = static_cast<std::int32_t>(raw);
        frame_[c] = static_cast<float>(value) * (1.0f / 2147483648.0f);
    }
    accumulate_frame(analysis_.analyser, frame_);
    ++analysis_.sample_frames;
}

void PcmFeed::feed(std::span<const std::uint8_t> bytes) {
    const std::size_t frame_bytes = carry_.size();
    std::size_t at = 0;
    if (carried_ > 0) {
        const std::size_t take = std::min(frame_bytes - carried_, bytes.size());
        std::memcpy(carry_.data() + carried_, bytes.data(), take);
        carried_ += take;
        at = take;
        if (carried_ < frame_bytes) {
            return;
        }
        take_frame(carry_.data());
        carried_ = 0;
    }
    while (bytes.size() - at >= frame_bytes) {
        take_frame(bytes.data() + at);
        at += frame_bytes;
    }
    const std::size_t rest = bytes.size() - at;
    if (rest > 0) {
        std::memcpy(carry_.data(), bytes.data() + at, rest);
        carried_ = rest;
    }
}

PcmAnalysis PcmFeed::finish() && {
    return std::move(analysis_);
}

PcmAnalysis analyse_pcm(const std::function<std::optional<std::span<const std::uint8_t>>()>& next,
                        double sample_rate, std::size_t channels) {
    PcmFeed feed(sample_rate, channels);
    while (auto block = next()) {
        feed.feed(*block);
    }
    return std::move(feed).finish();
}

QualityMeasurement finish_measurement(PcmAnalysis analysis, bool floating_point) {
    QualityMeasurement m;
    if (analysis.sample_bits != 0 && !floating_point) {
        m.effective_bits = 32 - std::countr_zero(analysis.sample_bits);
    }
    auto search = find_wall(std::move(analysis.analyser));
    if (!search) {
        m.outcome = Outcome::Silent;
        return m;
    }
    m.outcome = Outcome::Measured;
    if (search->wall) {
        m.cutoff_hz = search->cutoff_hz;
    }
    m.wall_db = search->wall_db;
    m.spectrum = compact_spectrum(search->levels);
    return m;
}

} // namespace tarnwick::quality
