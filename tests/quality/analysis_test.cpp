#include "quality/analysis.hpp"
#include "quality/reads.hpp"

#include "catalog/reads_fixture.hpp"
#include "core/support.hpp"
#include "library/scan/scanner.hpp"
#include "quality/held_scan.hpp"
#include "state/app_state.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <thread>

namespace tarnwick::quality {
namespace {

using namespace std::chrono_literals;

// Random bytes: decoded "audio" as loud as noise gets.
std::string random_bytes(std::size_t size) {
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

const std::string kFingerprint(64, 'f');

// A library on disk whose FLAC files the fake tools "measure": ffprobe reports stereo 44.1 kHz,
// ffmpeg writes noise (or whatever `decoder` says).
class AnalysisPass : public ::testing::Test {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        library = cat.library("Music", owner);
        cat.member(library, listener, "listener");
        root = dir / "music";
        std::filesystem::create_directories(root);
        cat.exec("UPDATE library SET root_path = ? WHERE id = ?",
                 {root.string(), library.to_string()});
        test::write_file(dir / "pcm.bin", random_bytes(4096 * 3 * 8));
        probe = script("ffprobe", "printf 'sample_rate=44100\\nchannels=2\\nsample_fmt=s16\\n'");
        decoder("cat " + test::quote(dir / "pcm.bin"));
        state.db = std::make_shared<storage::Database>(cat.db());
        state.services = std::make_shared<services::DomainServices>();
        state.services->quality = std::make_shared<services::QualityState>(2, 20s);
        state.services->ffprobe_path = probe;
        state.services->ffmpeg_path = dir / "ffmpeg";
        state.services->quality->set_tools({kFingerprint, false});
    }

    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir / name;
        test::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    void decoder(const std::string& body) { script("ffmpeg", body); }

    Uuid track(const std::string& name, const std::string& codec, bool on_disk = true,
               std::int64_t created_at = 1, std::optional<std::int64_t> bit_depth = 16) {
        TrackSpec spec;
        spec.title = name;
        spec.path = name;
        spec.created_at = created_at;
        const Uuid id = cat.track(library, spec);
        cat.exec("UPDATE track SET codec = ?, bit_depth = ?, sample_rate = 44100 WHERE id = ?",
                 {codec, bit_depth ? std::optional(std::to_string(*bit_depth)) : std::nullopt,
                  id.to_string()});
        if (on_disk) {
            test::write_file(root / name, "audio");
        }
        return id;
    }

    std::int64_t rows(const std::string& where = "1") {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT count(*) FROM track_quality WHERE " + where)
            .scalar_int()
            .value_or(-1);
    }

    test::TempDir dir;
    Catalogue cat;
    Uuid owner, listener, library;
    std::filesystem::path root, probe;
    state::AppState state;
};

TEST_F(AnalysisPass, MeasuresAvailableLosslessFilesOnce) {
    const Uuid flac = track("a.flac", "FLAC");
    const Uuid wav = track("b.wav", "WAV", true, 2);
    const Uuid alac_like = track("c.m4a", "AAC", true, 3, 16);
    track("d.mp3", "MP3", true, 4);
    track("e.m4a", "AAC", true, 5, std::nullopt);
    track("f.flac", "flac", true, 6); // codecs compare exactly
    const Uuid gone = track("g.flac", "FLAC", false, 7);
    const Uuid hidden = track("h.flac", "FLAC", true, 8);
    cat.set_available(hidden, false);

    quality::StopSignal stop;
    quality::run_pass(state, stop);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(rows("track_id IN ('" + flac.to_string() + "','" + wav.to_string() + "','" +
                   alac_like.to_string() + "') AND version = 1 AND decoder = '" + kFingerprint +
                   "' AND outcome = 'measured' AND length(spectrum) = 256 AND failure IS NULL "
                   "AND effective_bits = 32 AND full_hash = '" +
                   reads_test::hash_of('b') + "'"),
              3);
    EXPECT_EQ(rows("track_id = '" + gone.to_string() + "'"), 0);
    EXPECT_EQ(state.services->quality->in_flight(library), 0u);
    EXPECT_FALSE(state.services->quality->pass_started_at());

    // Nothing is measured twice; the unresolved file is tried again (and still fails).
    decoder("exit 1");
    quality::run_pass(state, stop);
    EXPECT_EQ(rows("outcome = 'measured'"), 3);
    EXPECT_EQ(rows(), 3);

    // A new content hash makes the track a candidate again; its new row replaces the old one.
    cat.exec("UPDATE track SET full_hash = ? WHERE id = ?",
             {reads_test::hash_of('c'), flac.to_string()});
    quality::run_pass(state, stop);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(rows("track_id = '" + flac.to_string() +
                   "' AND outcome = 'unreadable' AND "
                   "failure = 'decode' AND full_hash = '" +
                   reads_test::hash_of('c') + "'"),
              1);
}

TEST_F(AnalysisPass, NothingWithoutDecoderOrParallelism) {
    track("a.flac", "FLAC");
    quality::StopSignal stop;
    state.services->quality->set_tools({"", false});
    quality::run_pass(state, stop);
    EXPECT_EQ(rows(), 0);
    state.services->quality = std::make_shared<services::QualityState>(0, 20s);
    state.services->quality->set_tools({kFingerprint, false});
    quality::run_pass(state, stop);
    EXPECT_EQ(rows(), 0);
}

TEST_F(AnalysisPass, PagesVisitTiedCreationTimesOnce) {
    // 130 tracks sharing created_at span three pages; each is measured exactly once.
    for (int i = 0; i < 130; ++i) {
        track("t" + std::to_string(i) + ".flac", "FLAC", true, 5);
    }
    decoder("true"); // no audio: every file "decode", cheaply
    quality::StopSignal stop;
    quality::run_pass(state, stop);
    EXPECT_EQ(rows("outcome = 'unreadable'"), 130);
    EXPECT_TRUE(
        analysis_candidates_after(cat.db(), std::numeric_limits<std::int64_t>::min(), "", 64)
            .empty());
}

TEST_F(AnalysisPass, UnstartableToolEndsThePassWithoutRows) {
    track("a.flac", "FLAC");
    track("b.flac", "FLAC", true, 2);
    ::chmod(probe.c_str(), 0644);
    quality::StopSignal stop;
    EXPECT_THROW(quality::run_pass(state, stop), std::runtime_error);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(state.services->quality->in_flight(library), 0u);
    EXPECT_FALSE(state.services->quality->pass_started_at());
    ::chmod(probe.c_str(), 0755);
    quality::run_pass(state, stop);
    EXPECT_EQ(rows(), 2);
}

TEST_F(AnalysisPass, StoreSkipsATrackWhoseContentChanged) {
    const Uuid id = track("a.flac", "FLAC");
    auto m = quality::QualityMeasurement::unreadable(quality::Failure::Timeout);
    store_measurement(cat.db(), kFingerprint, {{id.to_string(), reads_test::hash_of('z'), m}});
    EXPECT_EQ(rows(), 0);
    store_measurement(cat.db(), kFingerprint,
                      {{Uuid::v4().to_string(), reads_test::hash_of('b'), m}});
    EXPECT_EQ(rows(), 0);
    store_measurement(cat.db(), kFingerprint, {{id.to_string(), reads_test::hash_of('b'), m}});
    EXPECT_EQ(rows("outcome = 'unreadable' AND failure = 'timeout' AND wall_db IS NULL"), 1);
    quality::QualityMeasurement silent;
    silent.outcome = quality::Outcome::Silent;
    silent.effective_bits = 24;
    store_measurement(cat.db(), kFingerprint, {{id.to_string(), reads_test::hash_of('b'), silent}});
    EXPECT_EQ(rows("outcome = 'silent' AND effective_bits = 24 AND failure IS NULL"), 1);
}

// Measurements are written together: nothing until a batch is full, then the whole batch in
// one transaction (one time of analysis for all of them), the rest when the batch is written
// or dropped; each library stays counted in flight until its measurement is written.
TEST_F(AnalysisPass, MeasurementsAreWrittenInBatches) {
    const std::size_t count = MeasurementBatch::kBatchSize + 3;
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(track("t" + std::to_string(i) + ".flac", "FLAC", false,
                            static_cast<std::int64_t>(i + 1)));
    }
    const auto measured = [&](std::size_t i) {
        AnalysisStepResult result;
        result.kind = AnalysisStepResult::Kind::Measured;
        result.track_id = ids[i].to_string();
        result.full_hash = reads_test::hash_of('b');
        result.measurement = quality::QualityMeasurement::unreadable(quality::Failure::Decode);
        result.registration = state.services->quality->register_in_flight(library);
        return result;
    };
    const auto times = [&] {
        auto conn = cat.db().acquire();
        return conn->prepare("SELECT count(DISTINCT analyzed_at) FROM track_quality")
            .scalar_int()
            .value_or(-1);
    };
    {
        MeasurementBatch batch(state, kFingerprint);
        EXPECT_FALSE(batch.due());
        for (std::size_t i = 0; i + 1 < MeasurementBatch::kBatchSize; ++i) {
            batch.add(measured(i));
        }
        EXPECT_EQ(rows(), 0);
        EXPECT_TRUE(batch.due());
        EXPECT_EQ(state.services->quality->in_flight(library), MeasurementBatch::kBatchSize - 1);

        batch.add(measured(MeasurementBatch::kBatchSize - 1));
        EXPECT_EQ(rows(), static_cast<std::int64_t>(MeasurementBatch::kBatchSize));
        EXPECT_EQ(times(), 1);
        EXPECT_EQ(batch.waiting(), 0u);
        EXPECT_FALSE(batch.due());
        EXPECT_EQ(state.services->quality->in_flight(library), 0u);

        batch.add(measured(MeasurementBatch::kBatchSize));
        batch.add(measured(MeasurementBatch::kBatchSize + 1));
        batch.write();
        EXPECT_EQ(rows(), static_cast<std::int64_t>(MeasurementBatch::kBatchSize + 2));
        batch.add(measured(MeasurementBatch::kBatchSize + 2));
        EXPECT_EQ(state.services->quality->in_flight(library), 1u);
    }
    EXPECT_EQ(rows(), static_cast<std::int64_t>(count)); // written as the batch was dropped
    EXPECT_EQ(state.services->quality->in_flight(library), 0u);
}

TEST_F(AnalysisPass, BootDeletesRowsOfAnotherAnalyserOrFfmpeg) {
    const Uuid a = track("a.flac", "FLAC");
    const Uuid b = track("b.flac", "FLAC");
    const Uuid c = track("c.flac", "FLAC");
    const auto m = quality::QualityMeasurement::unreadable(quality::Failure::Decode);
    store_measurement(cat.db(), kFingerprint,
                      {{a.to_string(), reads_test::hash_of('b'), m},
                       {b.to_string(), reads_test::hash_of('b'), m},
                       {c.to_string(), reads_test::hash_of('b'), m}});
    cat.exec("UPDATE track_quality SET version = 2 WHERE track_id = ?", {b.to_string()});
    services::QualityState fresh(1, 20s);
    invalidate_stale_analysis(cat.db(), fresh, kFingerprint, true);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(fresh.tools().decoder, kFingerprint);
    EXPECT_TRUE(fresh.tools().webp);
    invalidate_stale_analysis(cat.db(), fresh, std::string(64, 'e'), false);
    EXPECT_EQ(rows(), 0);
}

TEST_F(AnalysisPass, StopDuringASlowStepLeavesNoRowAndNoChild) {
    track("a.flac", "FLAC");
    decoder("echo $$ > " + test::quote(dir / "pid") + "\nexec sleep 60");
    std::jthread task([this](std::stop_token stop) { run_analysis_task(std::move(stop), state); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((!std::filesystem::exists(dir / "pid") || test::read_file(dir / "pid").empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(state.services->quality->pass_started_at());
    EXPECT_EQ(state.services->quality->in_flight(library), 1u);
    task.request_stop();
    task.join();
    const pid_t pid = std::stoi(test::read_file(dir / "pid"));
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(state.services->quality->in_flight(library), 0u);
    EXPECT_FALSE(state.services->quality->pass_started_at());
}

TEST_F(AnalysisPass, StepsWaitWhileAnyScanRuns) {
    track("a.flac", "FLAC");
    // A scan of another library, held inside its one file until released.
    const Uuid other = cat.library("Other", owner);
    const auto other_root = dir / "other";
    test::write_file(other_root / "held.wav", "x");
    cat.exec("UPDATE library SET root_path = ? WHERE id = ?",
             {other_root.string(), other.to_string()});
    state.scanner = std::make_shared<library::scan::ScannerHandle>(state.db, dir / "art", 1);
    quality::testing::HeldScan held;
    held.install(*state.scanner);
    const auto before = state.scanner->in_flight_snapshot();
    library::scan::queue_scan(*state.scanner,
                              storage::rows::LibraryRoot{other, "Other", other_root}, "manual",
                              std::nullopt);
    EXPECT_NE(state.scanner->in_flight_snapshot().version, before.version);

    quality::StopSignal stop;
    std::thread pass([&] { quality::run_pass(state, stop); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (state.services->quality->waiting_for_scan == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(state.services->quality->waiting_for_scan, 1u);
    EXPECT_EQ(state.services->quality->in_flight(library), 1u);
    EXPECT_EQ(rows(), 0);
    held.release();
    pass.join();
    EXPECT_EQ(state.services->quality->waiting_for_scan, 0u);
    EXPECT_EQ(rows(), 1);
    const auto after = state.scanner->in_flight_snapshot();
    EXPECT_EQ(after.total, 0u);
    EXPECT_EQ(after.version, before.version + 2); // one scan in, one out
    EXPECT_EQ(
        state.scanner->wait_in_flight_change(after.version, std::chrono::steady_clock::now() + 10ms)
            .version,
        after.version);
    state.scanner.reset();
}

TEST(QualityState, WakeUpsCoalesce) {
    services::QualityState quality(1, 20s);
    for (int i = 0; i < 10; ++i) {
        quality.raise_wake();
    }
    EXPECT_TRUE(quality.wait_for_wake([] { return false; }));
    EXPECT_FALSE(quality.wake_pending());
    // With nothing stored, only the condition ends the wait.
    EXPECT_FALSE(quality.wait_for_wake([] { return true; }));
}

TEST(QualityState, InFlightEntriesExistWhileCounted) {
    services::QualityState quality(1, 20s);
    const Uuid a = Uuid::v4();
    {
        auto first = quality.register_in_flight(a);
        auto second = quality.register_in_flight(a);
        EXPECT_EQ(quality.in_flight(a), 2u);
        first.release();
        first.release();
        EXPECT_EQ(quality.in_flight(a), 1u);
        auto moved = std::move(second);
        EXPECT_EQ(quality.in_flight(a), 1u);
    }
    EXPECT_EQ(quality.in_flight(a), 0u);
    EXPECT_EQ(quality.spectrogram_per_account(a), quality.spectrogram_per_account(a));
}

TEST_F(AnalysisPass, RequestDeletesOnlyThisLibrarysRowsAndWakesOnce) {
    const Uuid mine = track("a.flac", "FLAC");
    const Uuid unavailable = track("b.flac", "FLAC");
    cat.set_available(unavailable, false);
    const Uuid other_library = cat.library("Other", owner);
    TrackSpec spec;
    spec.title = "x";
    const Uuid theirs = cat.track(other_library, spec);
    const auto m = quality::QualityMeasurement::unreadable(quality::Failure::Decode);
    auto fill = [&] {
        cat.exec("DELETE FROM track_quality");
        store_measurement(cat.db(), kFingerprint,
                          {{mine.to_string(), reads_test::hash_of('b'), m},
                           {unavailable.to_string(), reads_test::hash_of('b'), m},
                           {theirs.to_string(), reads_test::hash_of('b'), m}});
    };
    const Uuid manager = cat.account("manager");
    cat.member(library, manager, "manager");
    const Uuid stranger = cat.account("stranger");
    struct Row {
        std::string who;
        Uuid account;
        Uuid library;
        std::optional<util::ServiceError::Kind> failure;
    };
    const std::vector<Row> rows_table = {
        {"owner", owner, library, std::nullopt},
        {"manager", manager, library, std::nullopt},
        {"listener", listener, library, util::ServiceError::Kind::Forbidden},
        {"stranger", stranger, library, util::ServiceError::Kind::NotFound},
        {"unknown library", owner, Uuid::v4(), util::ServiceError::Kind::NotFound},
    };
    auto& quality = *state.services->quality;
    for (const auto& row : rows_table) {
        fill();
        std::optional<util::ServiceError::Kind> failure;
        try {
            request_quality_analysis(cat.db(), quality, row.account, row.library);
        } catch (const util::ServiceError& error) {
            failure = error.kind();
        }
        EXPECT_EQ(failure, row.failure) << row.who;
        EXPECT_EQ(rows(), row.failure ? 3 : 1) << row.who;
        EXPECT_EQ(rows("track_id = '" + theirs.to_string() + "'"), 1) << row.who;
        EXPECT_EQ(quality.wake_pending(), !row.failure) << row.who;
        quality.wait_for_wake([] { return true; });
    }
    for (int i = 0; i < 10; ++i) {
        request_quality_analysis(cat.db(), quality, owner, library);
    }
    EXPECT_TRUE(quality.wait_for_wake([] { return false; }));
    EXPECT_FALSE(quality.wake_pending());
}

} // namespace
} // namespace tarnwick::quality
