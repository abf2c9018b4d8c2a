#include "quality/measure.hpp"

#include "core/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace tarnwick::quality {
namespace {

using namespace std::chrono_literals;

// Random bytes: decoded "audio" as loud as noise gets.
std::string noise(std::size_t size) {
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

TEST(ProbeField, FirstMatchingLineTrimmed) {
    struct Row {
        std::string text;
        std::string key;
        std::optional<std::string> value;
    };
    const Row rows[] = {
        {"sample_rate=44100\nchannels=2\n", "channels", "2"},
        {"sample_rate=44100\r\nchannels=2\r\n", "channels", "2"},
        {"channels= 6 \nchannels=2\n", "channels", "6"},
        {"channels_layout=stereo\nchannels=2", "channels", "2"},
        {"channels=\n", "channels", ""},
        {"channels\n", "channels", std::nullopt},
        {"", "channels", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(probe_field(row.text, row.key), row.value) << row.text;
    }
}

TEST(ProbeField, ProbeValuesAreBoundedBeforeUse) {
    struct Row {
        std::string text;
        bool usable;
        bool floating;
    };
    const Row rows[] = {
        {"sample_rate=44100\nchannels=2\nsample_fmt=s16\n", true, false},
        {"sample_rate=+48000.0\nchannels=+1\nsample_fmt=fltp\n", true, true},
        {"sample_rate=96000\nchannels=2\nsample_fmt=dbl\n", true, true},
        {"sample_rate=96000\nchannels=2\nsample_fmt=s32p\n", true, false},
        {"sample_rate=96000\nchannels=2\nsample_fmt=fl\n", true, false},
        {"sample_rate=96000\nchannels=512\n", true, false},
        {"sample_rate=96000\nchannels=513\n", false, false},
        {"sample_rate=nan\nchannels=2\n", false, false},
        {"sample_rate=inf\nchannels=2\n", false, false},
        {"sample_rate=0\nchannels=2\n", false, false},
        {"sample_rate=-44100\nchannels=2\n", false, false},
        {"sample_rate=44100\nchannels=0\n", false, false},
        {"sample_rate=44100\nchannels=-1\n", false, false},
        {"sample_rate=44100\n", false, false},
        {"channels=2\n", false, false},
        {"sample_rate=N/A\nchannels=2\n", false, false},
    };
    for (const auto& row : rows) {
        const auto probe = read_probe(row.text);
        EXPECT_EQ(probe.has_value(), row.usable) << row.text;
        if (probe) {
            EXPECT_EQ(probe->floating_point, row.floating) << row.text;
        }
    }
}

TEST(TimeBudget, LengthPlusAMinuteAtMostHalfAnHour) {
    EXPECT_EQ(time_budget(0), 60000ms);
    EXPECT_EQ(time_budget(-5000), 60000ms);
    EXPECT_EQ(time_budget(180000), 240000ms);
    EXPECT_EQ(time_budget(1740000), 1800000ms);
    EXPECT_EQ(time_budget(1740001), 1800000ms);
    EXPECT_EQ(time_budget(std::numeric_limits<std::int64_t>::max()), 1800000ms);
}

TEST(Arguments, ExactLists) {
    EXPECT_EQ(probe_arguments("/m/a.flac"),
              (std::vector<std::string>{"-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=sample_rate,channels,sample_fmt", "-of",
                                        "default=noprint_wrappers=1", "-protocol_whitelist", "file",
                                        "-i", "/m/a.flac"}));
    EXPECT_EQ(decode_arguments("/m/a.flac"),
              (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "error", "-xerror",
                                        "-threads", "1", "-protocol_whitelist", "file", "-i",
                                        "/m/a.flac", "-map", "0:a:0", "-f", "s32le", "-acodec",
                                        "pcm_s32le", "pipe:1"}));
}

// Stand-ins for ffprobe and ffmpeg: shell scripts that print what the row says.
class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        // 3 analysis frames of stereo s32le noise, the bytes a decoder would write.
        test::write_file(dir / "pcm.bin", noise(4096 * 3 * 8));
    }

    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir / name;
        test::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    test::TempDir dir;
};

TEST_F(FakeTools, OutcomesOfTheTools) {
    const std::string stereo = "printf 'sample_rate=44100\\nchannels=2\\nsample_fmt=s16\\n'";
    const std::string pcm = "cat " + test::quote(dir / "pcm.bin");
    struct Row {
        std::string name;
        std::string probe;
        std::string decode;
        std::chrono::milliseconds budget;
        std::optional<Outcome> outcome; // none: no measurement at all
        std::optional<Failure> failure;
        bool decoder_started;
    };
    const std::vector<Row> rows = {
        {"measured", stereo, pcm, 60s, Outcome::Measured, std::nullopt, true},
        {"carriage returns", "printf 'sample_rate=44100\\r\\nchannels=2\\r\\nsample_fmt=s16\\r\\n'",
         pcm, 60s, Outcome::Measured, std::nullopt, true},
        {"no audio stream", "true", pcm, 60s, Outcome::Unreadable, Failure::Decode, false},
        {"probe fails", stereo + "; exit 1", pcm, 60s, Outcome::Unreadable, Failure::Decode, false},
        {"channels 0", "printf 'sample_rate=44100\\nchannels=0\\n'", pcm, 60s, Outcome::Unreadable,
         Failure::Decode, false},
        {"rate nan", "printf 'sample_rate=nan\\nchannels=2\\n'", pcm, 60s, Outcome::Unreadable,
         Failure::Decode, false},
        {"513 channels", "printf 'sample_rate=44100\\nchannels=513\\n'", pcm, 60s,
         Outcome::Unreadable, Failure::Decode, false},
        {"exit 1 after audio", stereo, pcm + "; exit 1", 60s, Outcome::Unreadable, Failure::Decode,
         true},
        {"no audio decoded", stereo, "true", 60s, Outcome::Unreadable, Failure::Decode, true},
        {"a few frames", stereo, "head -c 800 " + test::quote(dir / "pcm.bin"), 60s,
         Outcome::Silent, std::nullopt, true},
        {"sleeper past the budget", stereo, pcm + "; exec sleep 30", 400ms, Outcome::Unreadable,
         Failure::Timeout, true},
    };
    for (const auto& row : rows) {
        std::filesystem::remove(dir / "started");
        const auto probe = script("ffprobe", row.probe);
        const auto ffmpeg =
            script("ffmpeg", "touch " + test::quote(dir / "started") + "\n" + row.decode);
        StopSignal stop;
        const auto began = std::chrono::steady_clock::now();
        const auto m = measure_file(probe, ffmpeg, dir / "a.flac", row.budget, stop);
        ASSERT_TRUE(m) << row.name;
        EXPECT_EQ(m->outcome, *row.outcome) << row.name;
        EXPECT_EQ(m->failure, row.failure) << row.name;
        EXPECT_EQ(std::filesystem::exists(dir / "started"), row.decoder_started) << row.name;
        // A killed sleeper does not hold the measurement for its 30 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << row.name;
    }
}

TEST_F(FakeTools, ProbeFailuresOtherThanTheBudgetAreDecode) {
    // A probe that answers something other than the fields is "decode".
    const auto probe = script("ffprobe", "printf 'garbage'");
    const auto ffmpeg = script("ffmpeg", "true");
    StopSignal stop;
    const auto m = measure_file(probe, ffmpeg, dir / "a.flac", 60s, stop);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, QualityMeasurement::unreadable(Failure::Decode));
}

TEST_F(FakeTools, UnstartableProgramIsTheServersFailure) {
    const auto ffmpeg = script("ffmpeg", "true");
    StopSignal stop;
    EXPECT_THROW(measure_file(dir / "missing-ffprobe", ffmpeg, dir / "a.flac", 60s, stop),
                 ToolStartError);
    const auto probe = script("ffprobe", "printf 'sample_rate=44100\\nchannels=2\\n'");
    const auto not_executable = dir / "plain";
    test::write_file(not_executable, "#!/bin/sh\ntrue\n");
    EXPECT_THROW(measure_file(probe, not_executable, dir / "a.flac", 60s, stop), ToolStartError);
}

TEST_F(FakeTools, StopKillsTheDecoderAndYieldsNothing) {
    const auto probe = script("ffprobe", "printf 'sample_rate=44100\\nchannels=2\\n'");
    const auto ffmpeg =
        script("ffmpeg", "echo $$ > " + test::quote(dir / "pid") + "\nexec sleep 30");
    StopSignal stop;
    std::thread stopper([&] {
        while (!std::filesystem::exists(dir / "pid") || test::read_file(dir / "pid").empty()) {
            std::this_thread::sleep_for(10ms);
        }
        stop.raise();
    });
    const auto began = std::chrono::steady_clock::now();
    const auto m = measure_file(probe, ffmpeg, dir / "a.flac", 60s, stop);
    stopper.join();
    EXPECT_FALSE(m);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    const pid_t pid = std::stoi(test::read_file(dir / "pid"));
    EXPECT_NE(::kill(pid, 0), 0); // killed and reaped: no such process any more
}

// The real FFmpeg, on files it makes itself.
TEST(RealFfmpeg, OneFilePerOutcome) {
    test::TempDir dir;
    const auto clean = dir / "clean.flac";
    ASSERT_TRUE(test::run("ffmpeg -v error -y -f lavfi -i anoisesrc=color=pink:sample_rate=44100:"
                          "duration=5 -ac 2 -sample_fmt s16 " +
                          test::quote(clean)));
    ASSERT_TRUE(test::run("ffmpeg -v error -y -i " + test::quote(clean) + " -b:a 128k " +
                          test::quote(dir / "fake.mp3")));
    ASSERT_TRUE(test::run("ffmpeg -v error -y -i " + test::quote(dir / "fake.mp3") +
                          " -sample_fmt s16 " + test::quote(dir / "fake.flac")));
    ASSERT_TRUE(test::run("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 3 " +
                          test::quote(dir / "silence.flac")));
    test::write_file(dir / "broken.flac", test::read_file(dir / "fake.flac").substr(0, 60000));
    struct Row {
        std::string file;
        std::chrono::milliseconds budget;
        Outcome outcome;
        std::optional<Failure> failure;
        std::optional<std::pair<double, double>> cutoff;
        std::optional<std::int64_t> bits;
    };
    const std::vector<Row> rows = {
        {"clean.flac", 60s, Outcome::Measured, std::nullopt, std::nullopt, 16},
        {"fake.flac", 60s, Outcome::Measured, std::nullopt, std::pair{15000.0, 17500.0}, 16},
        {"silence.flac", 60s, Outcome::Silent, std::nullopt, std::nullopt, std::nullopt},
        {"broken.flac", 60s, Outcome::Unreadable, Failure::Decode, std::nullopt, std::nullopt},
        {"clean.flac", 1ms, Outcome::Unreadable, Failure::Timeout, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        StopSignal stop;
        const auto m = measure_file("ffprobe", "ffmpeg", dir / row.file, row.budget, stop);
        ASSERT_TRUE(m) << row.file;
        EXPECT_EQ(m->outcome, row.outcome) << row.file;
        EXPECT_EQ(m->failure, row.failure) << row.file;
        EXPECT_EQ(m->effective_bits, row.bits) << row.file;
        if (row.cutoff) {
            ASSERT_TRUE(m->cutoff_hz) << row.file;
            EXPECT_GE(*m->cutoff_hz, row.cutoff->first) << row.file;
            EXPECT_LE(*m->cutoff_hz, row.cutoff->second) << row.file;
        } else {
            EXPECT_FALSE(m->cutoff_hz) << row.file;
        }
    }
}

} // namespace
} // namespace tarnwick::quality
