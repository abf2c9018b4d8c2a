#include "quality/analyser.hpp"
#include "quality/bandwidth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tarnwick::quality {
namespace {

// Interleaved s32le bytes of `frames` sample frames; `sample(frame, channel)` in full scale.
std::vector<std::uint8_t> pcm(std::size_t frames, std::size_t channels,
                              const std::function<std::int32_t(std::size_t, std::size_t)>& sample) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(frames * channels * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            const auto raw = static_cast<std::uint32_t>(sample(i, c));
            for (int b = 0; b < 4; ++b) {
                bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * b)));
            }
        }
    }
    return bytes;
}

std::int32_t full_scale(double x) {
    return static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 0.999999) * 2147483648.0));
}

QualityMeasurement measure(const std::vector<std::uint8_t>& bytes, double rate,
                           std::size_t channels, bool floating = false, std::size_t block = 0) {
    PcmFeed feed(rate, channels);
    if (block == 0) {
        feed.feed(bytes);
    } else {
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            feed.feed(std::span(bytes).subspan(at, std::min(block, bytes.size() - at)));
        }
    }
    return finish_measurement(std::move(feed).finish(), floating);
}

TEST(BandwidthAnalyser, BinCountsForCommonRates) {
    struct Row {
        double rate;
        std::size_t e, w, g, t, s, end;
    };
    const Row rows[] = {
        {22050, 9, 149, 28, 2029, 2043, 1927}, {24000, 9, 137, 26, 2031, 1877, 1937},
        {32000, 6, 102, 19, 2035, 1408, 1965}, {44100, 5, 74, 14, 2039, 1022, 1988},
        {48000, 4, 68, 13, 2039, 939, 1992},   {96000, 2, 34, 6, 2044, 469, 2021},
        {192000, 1, 17, 3, 2046, 235, 2035},
    };
    for (const auto& row : rows) {
        const BinCounts c = bin_counts(row.rate);
        EXPECT_EQ(c.smoothing, row.e) << row.rate;
        EXPECT_EQ(c.window, row.w) << row.rate;
        EXPECT_EQ(c.guard, row.g) << row.rate;
        EXPECT_EQ(c.top, row.t) << row.rate;
        EXPECT_EQ(c.first, row.s) << row.rate;
        EXPECT_EQ(c.end, row.end) << row.rate;
    }
}

TEST(BandwidthAnalyser, WindowIsPeriodicHann) {
    const auto w = hann_window();
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[2048], 1.0f);
    EXPECT_FLOAT_EQ(w[1024], 0.5f);
    EXPECT_FLOAT_EQ(w[1], w[4095]); // period 4096: w[n] = w[4096 - n]
}

TEST(BandwidthAnalyser, SilenceGateAcceptsExactlyMinusSixty) {
    EXPECT_TRUE(passes_silence_gate(1e-6));
    EXPECT_FALSE(passes_silence_gate(std::pow(10.0, -60.01 / 10.0)));
    EXPECT_FALSE(passes_silence_gate(0.0));
    EXPECT_TRUE(passes_silence_gate(0.5));
}

TEST(BandwidthAnalyser, CompactSpectrumIsHalfDecibelsUnderTheLoudestBand) {
    std::vector<double> levels(kBins, -130.0);
    for (std::size_t k = 0; k < 9; ++k) {
        levels[k] = 0.0; // band 0 (bins 0..7) at 0 dB, band 1 a little under
    }
    const auto bytes = compact_spectrum(levels);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[255], 255);
    EXPECT_GT(bytes[1], 0);
    EXPECT_LT(bytes[1], 255);
    std::vector<double> flat(kBins, -10.0);
    const auto even = compact_spectrum(flat);
    for (auto b : even) {
        EXPECT_EQ(b, 0);
    }
}

// Samples that are a sum of sinusoids centred on analysis bins below `cut_bin`: a spectrum that
// stops dead, as after a brick-wall low-pass filter.
std::int32_t brick_wall(std::size_t i, std::size_t cut_bin) {
    double x = 0;
    for (std::size_t k = 5; k < cut_bin; k += 7) {
        x += std::sin(2 * std::numbers::pi * static_cast<double>(k * i) / 4096.0 + k);
    }
    return full_scale(x / 250.0); // never clipped: clipping would spread over every bin
}

// White noise through a windowed-sinc low-pass at `cutoff` Hz (steep, far below the floor).
std::vector<double> lowpassed_noise(std::size_t frames, double rate, double cutoff) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    const int taps = 1023;
    std::vector<double> kernel(taps);
    const double fc = cutoff / rate;
    for (int n = 0; n < taps; ++n) {
        const double m = n - (taps - 1) / 2.0;
        const double sinc =
            m == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * m) / (std::numbers::pi * m);
        const double blackman = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * n / (taps - 1)) +
                                0.08 * std::cos(4 * std::numbers::pi * n / (taps - 1));
        kernel[n] = sinc * blackman;
    }
    std::vector<double> noise(frames + taps);
    for (auto& v : noise) {
        v = uniform(random);
    }
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double acc = 0;
        for (int n = 0; n < taps; ++n) {
            acc += kernel[n] * noise[i + n];
        }
        out[i] = acc;
    }
    return out;
}

TEST(BandwidthAnalyser, SyntheticSignals) {
    const double rate = 44100;
    const std::size_t frames = 4096 * 12;
    const double bin = rate / 4096;
    const auto noise16k = lowpassed_noise(frames, rate, 16000);
    const double at_minus_60 = std::round(0.001 * 2147483648.0);
    const double at_minus_60_01 = std::round(std::pow(10.0, -60.01 / 20.0) * 2147483648.0);
    struct Row {
        std::string name;
        std::function<std::int32_t(std::size_t, std::size_t)> sample;
        std::size_t frames;
        Outcome outcome;
        std::optional<std::pair<double, double>> cutoff; // Hz range; none: no wall
        std::optional<std::int64_t> bits;
    };
    const std::vector<Row> rows = {
        {"sine",
         [](std::size_t i, std::size_t) {
             return full_scale(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0));
         },
         frames, Outcome::Measured, std::nullopt, 32},
        {"noise low-passed at 16 kHz",
         [&](std::size_t i, std::size_t) { return full_scale(noise16k[i]) & ~0xFFFF; }, frames,
         Outcome::Measured, std::pair{15600.0, 16400.0}, 16},
        {"brick wall at bin 1500", [](std::size_t i, std::size_t) { return brick_wall(i, 1500); },
         frames, Outcome::Measured, std::pair{(1500 - 14 - 2) * bin, 1502 * bin}, 32},
        {"constant at -60 dBFS",
         [&](std::size_t, std::size_t) { return static_cast<std::int32_t>(at_minus_60); }, frames,
         Outcome::Measured, std::nullopt,
         32 - std::countr_zero(static_cast<std::uint32_t>(at_minus_60))},
        {"constant just under -60 dBFS",
         [&](std::size_t, std::size_t) { return static_cast<std::int32_t>(at_minus_60_01); },
         frames, Outcome::Silent, std::nullopt,
         32 - std::countr_zero(static_cast<std::uint32_t>(at_minus_60_01))},
        {"digital silence", [](std::size_t, std::size_t) { return 0; }, frames, Outcome::Silent,
         std::nullopt, std::nullopt},
        {"fewer frames than one analysis frame",
         [](std::size_t i, std::size_t) { return full_scale(0.5 * std::sin(i * 0.3)); }, 4095,
         Outcome::Silent, std::nullopt, 32},
        {"24-bit samples",
         [](std::size_t i, std::size_t) { return full_scale(0.5 * std::sin(i * 0.3)) & ~0xFF; },
         frames, Outcome::Measured, std::nullopt, 24},
        {"one sample with its lowest bit",
         [](std::size_t i, std::size_t c) {
             return (full_scale(0.5 * std::sin(i * 0.3)) & ~0xFFFF) | (i == 77 && c == 1 ? 1 : 0);
         },
         frames, Outcome::Measured, std::nullopt, 32},
    };
    for (const auto& row : rows) {
        const auto bytes = pcm(row.frames, 2, row.sample);
        const auto m = measure(bytes, rate, 2);
        EXPECT_EQ(m.outcome, row.outcome) << row.name;
        EXPECT_EQ(m.effective_bits, row.bits) << row.name;
        EXPECT_FALSE(m.failure) << row.name;
        if (row.outcome == Outcome::Silent) {
            EXPECT_FALSE(m.cutoff_hz || m.wall_db || m.spectrum) << row.name;
            continue;
        }
        ASSERT_TRUE(m.spectrum && m.wall_db) << row.name;
        EXPECT_EQ(*std::min_element(m.spectrum->begin(), m.spectrum->end()), 0) << row.name;
        if (row.cutoff) {
            ASSERT_TRUE(m.cutoff_hz) << row.name;
            EXPECT_GE(*m.cutoff_hz, row.cutoff->first) << row.name;
            EXPECT_LE(*m.cutoff_hz, row.cutoff->second) << row.name;
            EXPECT_GE(*m.wall_db, 20.0) << row.name;
        } else {
            EXPECT_FALSE(m.cutoff_hz) << row.name << " " << m.cutoff_hz.value_or(0);
        }
    }
}

TEST(BandwidthAnalyser, FloatingPointSourcesCarryNoBits) {
    const auto bytes = pcm(4096 * 3, 1, [](std::size_t i, std::size_t) {
        return full_scale(0.3 * std::sin(i * 0.1));
    });
    const auto m = measure(bytes, 48000, 1, true);
    EXPECT_EQ(m.outcome, Outcome::Measured);
    EXPECT_FALSE(m.effective_bits);
}

TEST(BandwidthAnalyser, LowRateHasNoCandidates) {
    const auto bytes =
        pcm(4096 * 4, 1, [](std::size_t i, std::size_t) { return brick_wall(i, 900); });
    const auto m = measure(bytes, 22050, 1);
    EXPECT_EQ(m.outcome, Outcome::Measured);
    EXPECT_FALSE(m.cutoff_hz);
    EXPECT_EQ(m.wall_db, 0.0);
    EXPECT_EQ(m.spectrum->size(), 256u);
}

// Levels that step down at bin 1500 (44.1 kHz: guard 14, window 74, top 2039).
std::vector<double> stepped(double low, std::vector<std::pair<std::size_t, double>> steps) {
    std::vector<double> levels(kBins, low);
    for (const auto& [from, level] : steps) {
        for (std::size_t k = from; k < kBins; ++k) {
            levels[k] = level;
        }
    }
    return levels;
}

TEST(BandwidthAnalyser, WallSearchOverLevels) {
    const double bin = 44100.0 / 4096;
    struct Row {
        std::string name;
        std::vector<double> levels;
        bool wall;
        std::int64_t best_bin;
        double drop;
    };
    const std::vector<Row> rows = {
        // Every candidate from 1486 to 1514 drops 100 dB: the lowest wins.
        {"clean cut", stepped(0, {{1500, -100}}), true, 1500 - 14, 100},
        {"drop just under 20 dB", stepped(0, {{1500, -19.875}}), false, 1500 - 14, 19.875},
        {"25 dB with the top climbing back", stepped(0, {{1500, -25}, {1700, -10}}), false,
         1500 - 14, 25},
        {"25 dB staying down", stepped(0, {{1500, -25}}), true, 1500 - 14, 25},
    };
    for (const auto& row : rows) {
        const auto search = search_levels(row.levels, 44100);
        EXPECT_EQ(search.wall, row.wall) << row.name;
        EXPECT_NEAR(search.cutoff_hz, row.best_bin * bin, 1e-9) << row.name;
        EXPECT_NEAR(search.wall_db, row.drop, 1e-9) << row.name;
        EXPECT_EQ(search.nyquist_hz, 22050.0);
    }
}

TEST(PcmFeed, BlocksSplitInsideSamplesGiveTheSameResult) {
    const auto bytes = pcm(4096 * 5 + 100, 3, [](std::size_t i, std::size_t c) {
        return full_scale(0.4 * std::sin(i * (0.05 + 0.01 * c)));
    });
    const auto whole = measure(bytes, 48000, 3);
    for (const std::size_t block : {1u, 3u, 7u, 4095u, 65536u}) {
        EXPECT_EQ(measure(bytes, 48000, 3, false, block), whole) << block;
    }
    PcmFeed feed(48000, 3);
    feed.feed(std::span(bytes).first(13)); // one frame and a byte carried
    EXPECT_EQ(std::move(feed).finish().sample_frames, 1u);
}

} // namespace
} // namespace tarnwick::quality
