#include "quality/analysis.hpp"
#include "quality/reads.hpp"
#include "quality/verdicts.hpp"

#include "catalog/reads_fixture.hpp"
#include "core/support.hpp"
#include "library/scan/scanner.hpp"
#include "quality/held_scan.hpp"
#include "state/app_state.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::quality {
namespace {

using namespace std::chrono_literals;
using reads_test::Catalogue;
using reads_test::TrackSpec;
using util::Uuid;

struct VerdictRow {
    std::string name;
    std::optional<std::string> codec;
    std::optional<std::int64_t> bit_depth;
    std::optional<std::int64_t> sample_rate;
    std::optional<std::string> outcome; // none: no row
    std::optional<double> cutoff;
    std::optional<std::int64_t> bits;
    bool stale = false; // the row is of another content
    storage::rows::QualityVerdict verdict;
};

class QualityReads : public ::testing::Test {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        stranger = cat.account("stranger");
        library = cat.library("Music", owner);
        cat.member(library, listener, "listener");
        state.db = std::make_shared<storage::Database>(cat.db());
        state.services = std::make_shared<services::DomainServices>();
        state.services->quality = std::make_shared<services::QualityState>(1, 20s);
    }

    Uuid add(const VerdictRow& row, std::int64_t index) {
        TrackSpec spec;
        spec.title = row.name;
        spec.created_at = index;
        const Uuid id = cat.track(library, spec);
        cat.exec("UPDATE track SET codec = ?, bit_depth = ?, sample_rate = ? WHERE id = ?",
                 {row.codec, num(row.bit_depth), num(row.sample_rate), id.to_string()});
        if (row.outcome) {
            const bool measured = *row.outcome == "measured";
            cat.exec(
                "INSERT INTO track_quality (track_id, full_hash, version, decoder, outcome, "
                "cutoff_hz, wall_db, effective_bits, spectrum, failure, analyzed_at) VALUES "
                "(?, ?, 1, ?, ?, ?, ?, ?, CASE WHEN ? THEN zeroblob(256) END, ?, ?)",
                {id.to_string(), reads_test::hash_of(row.stale ? 'c' : 'b'), std::string(64, 'f'),
                 row.outcome,
                 row.cutoff ? std::optional(std::to_string(*row.cutoff)) : std::nullopt,
                 measured ? std::optional<std::string>("30.5") : std::nullopt, num(row.bits),
                 measured ? "1" : "0",
                 *row.outcome == "unreadable" ? std::optional<std::string>("decode") : std::nullopt,
                 std::to_string(1000 + index)});
        }
        return id;
    }

    static std::optional<std::string> num(std::optional<std::int64_t> v) {
        return v ? std::optional(std::to_string(*v)) : std::nullopt;
    }

    Catalogue cat;
    Uuid owner, listener, stranger, library;
    state::AppState state;
};

// Every verdict rule, read through the summary, the list and the detail, so the three
// statements cannot drift apart.
TEST_F(QualityReads, VerdictsAgreeAcrossSummaryListAndDetail) {
    using V = storage::rows::QualityVerdict;
    const std::vector<VerdictRow> rows = {
        {"mp3", "MP3", std::nullopt, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         V::Lossy},
        {"aac lossy", "AAC", std::nullopt, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         V::Lossy},
        {"lower-case flac", "flac", 16, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         V::NotMeasured},
        {"no codec", std::nullopt, 16, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         V::NotMeasured},
        {"pending", "FLAC", 16, 44100, std::nullopt, std::nullopt, std::nullopt, false, V::Pending},
        {"stale", "FLAC", 16, 44100, "measured", 16000.0, 16, true, V::Pending},
        {"unreadable", "WAV", 16, 44100, "unreadable", std::nullopt, std::nullopt, false,
         V::Unreadable},
        {"silent", "FLAC", 16, 44100, "silent", std::nullopt, std::nullopt, false, V::Silent},
        {"wall at 21000", "FLAC", 16, 44100, "measured", 21000.0, 16, false, V::LossySource},
        {"wall at 21001", "FLAC", 16, 44100, "measured", 21001.0, 16, false, V::Consistent},
        {"wall at 15000 of 32k", "AIFF", 16, 32000, "measured", 15000.0, 16, false, V::LossySource},
        {"alac-like", "AAC", 16, 44100, "measured", 16000.0, 16, false, V::LossySource},
        {"upsampled", "FLAC", 24, 96000, "measured", 25000.0, 24, false, V::Upsampled},
        {"wide wall at 96k", "FLAC", 24, 96000, "measured", 40000.0, 24, false, V::Consistent},
        {"padded", "FLAC", 24, 44100, "measured", std::nullopt, 16, false, V::Padded},
        {"clean", "WavPack", 16, 44100, "measured", std::nullopt, 16, false, V::Consistent},
    };
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ids.push_back(add(rows[i], static_cast<std::int64_t>(i)));
    }
    std::array<std::int64_t, 9> expected{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ++expected[static_cast<std::size_t>(rows[i].verdict)];
        const auto detail = track_quality(cat.db(), owner, ids[i]);
        EXPECT_EQ(detail.quality.verdict, rows[i].verdict) << rows[i].name << " (detail)";
        const auto page = quality_tracks(cat.db(), owner, library, rows[i].verdict, std::nullopt,
                                         std::nullopt, 500);
        bool listed = false;
        for (const auto& [song, q] : page) {
            listed = listed || song.id == ids[i];
            EXPECT_EQ(q.verdict, rows[i].verdict);
        }
        EXPECT_TRUE(listed) << rows[i].name << " (list)";
    }
    const auto summary = quality_summary(state, owner, library);
    for (std::size_t v = 0; v < 9; ++v) {
        EXPECT_EQ(summary.verdicts[v].first, storage::rows::kAllVerdicts[v]);
        EXPECT_EQ(summary.verdicts[v].second, expected[v])
            << storage::rows::quality_verdict_text(storage::rows::kAllVerdicts[v]);
    }
    EXPECT_EQ(summary.lossless, 16 - 4);
    EXPECT_EQ(summary.measured, 12 - 2);
    EXPECT_TRUE(summary.enabled);
    EXPECT_EQ(summary.analysis.last_measured_at, 1000 + 15);
}

TEST_F(QualityReads, ListIsWorstFirstAndPagesVisitEachTrackOnce) {
    using V = storage::rows::QualityVerdict;
    add({"b", "FLAC", 16, 44100, "measured", 16000.0, 16, false, V::LossySource}, 1);
    add({"a", "FLAC", 16, 44100, "measured", 15000.0, 16, false, V::LossySource}, 2);
    add({"Clean b", "FLAC", 16, 44100, "measured", std::nullopt, 16, false, V::Consistent}, 3);
    add({"clean a", "FLAC", 16, 44100, "measured", std::nullopt, 16, false, V::Consistent}, 4);
    add({"song", "MP3", std::nullopt, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         V::Lossy},
        5);
    add({"pad", "FLAC", 24, 44100, "measured", std::nullopt, 16, false, V::Padded}, 6);
    std::vector<std::string> titles;
    for (std::int64_t offset = 0;; offset += 2) {
        const auto page =
            quality_tracks(cat.db(), listener, library, std::nullopt, std::nullopt, offset, 2);
        for (const auto& [song, q] : page) {
            titles.push_back(song.title);
        }
        if (page.size() < 2) {
            break;
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "pad", "clean a", "Clean b", "song"}));
    const auto flac = quality_tracks(cat.db(), owner, library, std::nullopt, "flac", 0, 100);
    EXPECT_EQ(flac.size(), 5u);
    EXPECT_EQ(flac[0].second.nyquist_hz, 22050.0);
}

TEST_F(QualityReads, RefusalsAndVisibility) {
    const Uuid id = add({"x", "FLAC", 16, 44100, "measured", std::nullopt, 16, false,
                         storage::rows::QualityVerdict::Consistent},
                        1);
    auto kind = [](const std::function<void()>& work) -> std::optional<util::ServiceError::Kind> {
        try {
            work();
        } catch (const util::ServiceError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    using K = util::ServiceError::Kind;
    EXPECT_EQ(kind([&] { quality_tracks(cat.db(), owner, library, {}, {}, -1, 10); }), K::Invalid);
    EXPECT_EQ(kind([&] { quality_tracks(cat.db(), owner, library, {}, {}, 0, 0); }), K::Invalid);
    EXPECT_EQ(kind([&] { quality_tracks(cat.db(), owner, library, {}, {}, 0, 501); }), K::Invalid);
    EXPECT_EQ(kind([&] { quality_tracks(cat.db(), owner, library, {}, {}, 0, 500); }),
              std::nullopt);
    // The paging check comes before the membership.
    EXPECT_EQ(kind([&] { quality_tracks(cat.db(), stranger, library, {}, {}, 0, 0); }), K::Invalid);
    EXPECT_EQ(kind([&] { quality_tracks(cat.db(), stranger, library, {}, {}, 0, 10); }),
              K::NotFound);
    EXPECT_EQ(kind([&] { quality_summary(state, stranger, library); }), K::NotFound);
    EXPECT_EQ(kind([&] { quality_summary(state, listener, library); }), std::nullopt);
    EXPECT_EQ(kind([&] { track_quality(cat.db(), stranger, id); }), K::NotFound);
    const auto detail = track_quality(cat.db(), listener, id);
    ASSERT_TRUE(detail.spectrum);
    EXPECT_EQ(detail.spectrum->size(), 256u);
    cat.set_available(id, false);
    EXPECT_EQ(kind([&] { track_quality(cat.db(), owner, id); }), K::NotFound);
}

TEST_F(QualityReads, SummaryStates) {
    add({"p", "FLAC", 16, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         storage::rows::QualityVerdict::Pending},
        1);
    auto& quality = *state.services->quality;
    EXPECT_EQ(quality_summary(state, owner, library).analysis.state,
              storage::rows::AnalysisState::Queued);
    quality.set_pass_started_at(42);
    auto running = quality_summary(state, owner, library).analysis;
    EXPECT_EQ(running.state, storage::rows::AnalysisState::Running);
    EXPECT_EQ(running.pass_started_at, 42);
    cat.exec("DELETE FROM track");
    auto idle = quality_summary(state, owner, library).analysis;
    EXPECT_EQ(idle.state, storage::rows::AnalysisState::Idle);
    EXPECT_FALSE(idle.pass_started_at);
    {
        auto registration = quality.register_in_flight(library);
        auto busy = quality_summary(state, owner, library).analysis;
        EXPECT_EQ(busy.state, storage::rows::AnalysisState::Running);
        EXPECT_EQ(busy.in_flight, 1);
    }
    state.services->quality = std::make_shared<services::QualityState>(0, 20s);
    const auto off = quality_summary(state, owner, library);
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.analysis.state, storage::rows::AnalysisState::Off);
}

// Scans held inside their one file: the owner's other library, then this library itself.
TEST_F(QualityReads, ScansShowAsWaitingOnlyToThoseWhoSeeThem) {
    add({"p", "FLAC", 16, 44100, std::nullopt, std::nullopt, std::nullopt, false,
         storage::rows::QualityVerdict::Pending},
        1);
    test::TempDir dir;
    const Uuid other = cat.library("Other", owner);
    for (const auto& [id, name] : {std::pair{other, "other"}, std::pair{library, "music"}}) {
        test::write_file(dir.path() / name / "held.wav", "x");
        cat.exec("UPDATE library SET root_path = ? WHERE id = ?",
                 {(dir.path() / name).string(), id.to_string()});
    }
    state.scanner = std::make_shared<library::scan::ScannerHandle>(state.db, dir.path() / "art", 2);
    quality::testing::HeldScan held;
    held.install(*state.scanner);
    auto& quality = *state.services->quality;
    const auto state_of = [&](const Uuid& caller) {
        return quality_summary(state, caller, library).analysis;
    };

    library::scan::queue_scan(*state.scanner,
                              storage::rows::LibraryRoot{other, "Other", dir.path() / "other"},
                              "manual", std::nullopt);
    EXPECT_EQ(state_of(owner).state, storage::rows::AnalysisState::Queued); // no step waits yet
    quality.waiting_for_scan = 1;
    quality.set_pass_started_at(7);
    const auto owner_view = state_of(owner);
    EXPECT_EQ(owner_view.state, storage::rows::AnalysisState::WaitingForScan);
    EXPECT_FALSE(owner_view.pass_started_at);
    // The listener cannot see the other library: the pass simply runs.
    EXPECT_EQ(state_of(listener).state, storage::rows::AnalysisState::Running);
    EXPECT_EQ(state_of(listener).pass_started_at, 7);

    quality.waiting_for_scan = 0;
    library::scan::queue_scan(*state.scanner,
                              storage::rows::LibraryRoot{library, "Music", dir.path() / "music"},
                              "manual", std::nullopt);
    EXPECT_EQ(state_of(listener).state, storage::rows::AnalysisState::WaitingForScan);
    held.release();
    state.scanner.reset();
}

TEST(Verdicts, ParseIsExact) {
    EXPECT_EQ(quality::parse_verdict("lossy"), storage::rows::QualityVerdict::Lossy);
    EXPECT_EQ(quality::parse_verdict("not_measured"), storage::rows::QualityVerdict::NotMeasured);
    EXPECT_FALSE(quality::parse_verdict("LOSSY"));
    EXPECT_FALSE(quality::parse_verdict(" lossy"));
    EXPECT_FALSE(quality::parse_verdict(""));
}

} // namespace
} // namespace tarnwick::quality
