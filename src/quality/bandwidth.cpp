#include "quality/bandwidth.hpp"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <limits>
#include <mutex>
#include <new>

namespace tarnwick::quality {

namespace {

// FFTW's planner keeps global state that concurrent planning corrupts: every plan is made and
// destroyed under this lock. FFTW_ESTIMATE makes the same plan every time without timing runs,
// so results do not depend on the machine's load. Executing a plan on a run's own buffers
// needs no lock.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr std::int64_t n_bins = static_cast<std::int64_t>(kBins);

// A quotient rounded half away from zero as an unsigned count: negative (or not a number)
// becomes 0, beyond the type's range its largest value.
std::size_t rounded_count(double quotient) noexcept {
    const double r = std::round(quotient);
    if (!(r > 0)) {
        return 0;
    }
    if (r >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(r);
}

double level_db(double power) noexcept {
    return 10.0 * std::log10(std::max(power, 1e-20));
}

} // namespace

struct BandwidthAnalyser::Plan {
    float* work = nullptr;
    fftwf_complex* bins = nullptr;
    fftwf_plan plan = nullptr;

    Plan() {
        work = static_cast<float*>(fftwf_malloc(sizeof(float) * kFrameSize));
        bins = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBins));
        if (work == nullptr || bins == nullptr) {
            release();
            throw std::bad_alloc();
        }
        {
            std::lock_guard lock(planner_mutex());
            plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kFrameSize), work, bins, FFTW_ESTIMATE);
        }
        if (plan == nullptr) {
            release();
            throw std::bad_alloc();
        }
    }
    ~Plan() { release(); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    void release() noexcept {
        if (plan != nullptr) {
            std::lock_guard lock(planner_mutex());
            fftwf_destroy_plan(plan);
            plan = nullptr;
        }
        fftwf_free(work);
        fftwf_free(bins);
        work = nullptr;
        bins = nullptr;
    }
};

BandwidthAnalyser::BandwidthAnalyser(BandwidthAnalyser&&) noexcept = default;
BandwidthAnalyser& BandwidthAnalyser::operator=(BandwidthAnalyser&&) noexcept = default;
BandwidthAnalyser::~BandwidthAnalyser() = default;

std::size_t BandwidthAnalyser::buffer_bytes() const noexcept {
    return frames_.capacity() * sizeof(float) + power_.capacity() * sizeof(double) +
           sizeof(window_) + sizeof(float) * kFrameSize + sizeof(fftwf_complex) * kBins;
}

std::array<float, kFrameSize> hann_window() {
    std::array<float, kFrameSize> window{};
    constexpr float two_pi = 6.2831855f;
    constexpr float scale = 1.0f / 4096.0f; // 2^-12, exact
    for (std::size_t n = 0; n < kFrameSize; ++n) {
        window[n] = 0.5f - 0.5f * std::cos((static_cast<float>(n) * two_pi) * scale);
    }
    return window;
}

BandwidthAnalyser new_analyser(double sample_rate, std::size_t channels) {
    BandwidthAnalyser analyser;
    analyser.sample_rate_ = sample_rate;
    analyser.channels_ = std::max<std::size_t>(channels, 1);
    analyser.window_ = hann_window();
    analyser.frames_.assign(analyser.channels_ * kFrameSize, 0.0f);
    analyser.power_.assign(kBins, 0.0);
    analyser.plan_ = std::make_unique<BandwidthAnalyser::Plan>();
    return analyser;
}

bool passes_silence_gate(double mean_power) noexcept {
    return !(10.0 * std::log10(std::max(mean_power, 1e-20)) < -60.0);
}

void BandwidthAnalyser::transform_frame() {
    double sum = 0;
    for (const float x : frames_) {
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    if (!passes_silence_gate(sum / static_cast<double>(channels_ * kFrameSize))) {
        return;
    }
    float* work = plan_->work;
    fftwf_complex* bins = plan_->bins;
    for (std::size_t c = 0; c < channels_; ++c) {
        const float* samples = frames_.data() + c * kFrameSize;
        for (std::size_t n = 0; n < kFrameSize; ++n) {
            work[n] = samples[n] * window_[n];
        }
        fftwf_execute_dft_r2c(plan_->plan, work, bins);
        for (std::size_t k = 0; k < kBins; ++k) {
            const float re = bins[k][0];
            const float im = bins[k][1];
            const float magnitude = re * re + im * im;
            power_[k] += static_cast<double>(magnitude);
        }
    }
    ++accepted_;
}

void accumulate_frame(BandwidthAnalyser& analyser, std::span<const float> frame) {
    const std::size_t channels = analyser.channels_;
    const std::size_t fill = analyser.fill_;
    float* frames = analyser.frames_.data();
    for (std::size_t c = 0; c < channels; ++c) {
        frames[c * kFrameSize + fill] = c < frame.size() ? frame[c] : 0.0f;
    }
    analyser.fill_ = fill + 1;
    if (analyser.fill_ < kFrameSize) {
        return;
    }
    analyser.transform_frame();
    analyser.fill_ = 0;
}

BinCounts bin_counts(double sample_rate) noexcept {
    const double bin = sample_rate * (1.0 / 4096.0);
    const double nyquist = sample_rate * 0.5;
    const std::size_t last = kBins - 1;
    BinCounts c;
    c.smoothing = std::max<std::size_t>(1, rounded_count((100.0 / bin) * 0.5));
    c.window = std::min(last, rounded_count(800.0 / bin));
    c.guard = std::max<std::size_t>(1, std::min(last, rounded_count(150.0 / bin)));
    c.top = std::min(last, rounded_count((nyquist - 100.0) / bin));
    c.first = std::min(last, rounded_count(11000.0 / bin));
    const std::size_t back = c.window / 2 + c.guard;
    c.end = c.top > back ? c.top - back : 0;
    return c;
}

std::optional<WallSearch> find_wall(BandwidthAnalyser analyser) {
    if (analyser.accepted() == 0) {
        return std::nullopt;
    }
    std::vector<double> levels(kBins);
    const double frames = static_cast<double>(analyser.accepted());
    for (std::size_t k = 0; k < kBins; ++k) {
        levels[k] = level_db(analyser.power()[k] / frames);
    }
    return search_levels(std::move(levels), analyser.sample_rate());
}

WallSearch search_levels(std::vector<double> levels, double sample_rate) {
    WallSearch result;
    levels.resize(kBins, -200.0);
    result.levels = std::move(levels);
    const double bin = sample_rate * (1.0 / 4096.0);
    result.nyquist_hz = sample_rate * 0.5;
    const BinCounts counts = bin_counts(sample_rate);

    std::vector<double> prefix(kBins + 1, 0.0);
    for (std::size_t j = 0; j < kBins; ++j) {
        prefix[j + 1] = prefix[j] + result.levels[j];
    }
    // Bin counts are at most 2048 here, so signed arithmetic holds every bound.
    auto mean = [&](std::int64_t a, std::int64_t b) {
        if (a >= b) {
            return -std::numeric_limits<double>::infinity();
        }
        return (prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)]) /
               static_cast<double>(b - a);
    };
    const auto e = static_cast<std::int64_t>(std::min<std::size_t>(counts.smoothing, kBins));
    const auto w = static_cast<std::int64_t>(counts.window);
    const auto g = static_cast<std::int64_t>(counts.guard);
    const auto t = static_cast<std::int64_t>(counts.top);
    const auto s = static_cast<std::int64_t>(counts.first);
    const auto end = static_cast<std::int64_t>(counts.end);

    if (s >= end) {
        result.wall = false;
        result.wall_db = 0.0;
        return result;
    }
    auto below = [&](std::int64_t k) {
        return mean(std::max<std::int64_t>(0, k - g - w), std::min(n_bins, k - g));
    };
    auto above = [&](std::int64_t k) {
        return mean(std::min(n_bins, k + g), std::min({n_bins, t, k + g + w}));
    };
    std::int64_t best = s;
    double best_drop = below(s) - above(s);
    for (std::int64_t k = s + 1; k < end; ++k) {
        const double drop = below(k) - above(k);
        if (drop > best_drop) {
            best = k;
            best_drop = drop;
        }
    }
    const double threshold = below(best) - 15.0;
    bool quiet_above = true;
    for (std::int64_t j = std::min(t, best + g + w); j <= t; ++j) {
        const double smoothed = mean(std::max<std::int64_t>(0, j - e), std::min(n_bins, j + e + 1));
        if (!(smoothed <= threshold)) {
            quiet_above = false;
            break;
        }
    }
    result.wall = quiet_above && best_drop >= 20.0;
    result.cutoff_hz = static_cast<double>(best) * bin;
    result.wall_db = best_drop;
    return result;
}

std::array<std::uint8_t, 256> compact_spectrum(std::span<const double> levels) {
    std::array<double, 256> bands{};
    const std::size_t n = levels.size();
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t start = i * n / 256;
        const std::size_t end = std::min(n, std::max((i + 1) * n / 256, start + 1));
        double sum = 0;
        for (std::size_t k = start; k < end && k < n; ++k) {
            sum += std::pow(10.0, levels[k] / 10.0);
        }
        const double count = end > start ? static_cast<double>(end - start) : 1.0;
        bands[i] = 10.0 * std::log10(std::max(sum / count, 1e-30));
    }
    const double loudest = *std::max_element(bands.begin(), bands.end());
    std::array<std::uint8_t, 256> bytes{};
    for (std::size_t i = 0; i < 256; ++i) {
        const double half_db = std::round(2.0 * (loudest - bands[i]));
        bytes[i] = static_cast<std::uint8_t>(std::clamp(half_db, 0.0, 255.0));
    }
    return bytes;
}

} // namespace tarnwick::quality
