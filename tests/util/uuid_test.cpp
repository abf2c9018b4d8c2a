#include <gtest/gtest.h>

#include <chrono>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/uuid.hpp"

namespace tarnwick::util {
namespace {

// A time-ordered identifier carries its version and variant, the current millisecond in its
// first twelve digits, and never sorts before one made earlier.
TEST(UuidV7, CarriesTheTimeFirstAndSortsAfterEarlierOnes) {
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::string previous;
    std::int64_t last_ms = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t before = now_ms();
        const std::string text = Uuid::v7().to_string();
        const std::int64_t after = now_ms();
        ASSERT_EQ(text[14], '7') << text;
        ASSERT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        const std::int64_t stamp = std::stoll(text.substr(0, 8) + text.substr(9, 4), nullptr, 16);
        ASSERT_GE(stamp, before) << text;
        ASSERT_LE(stamp, after) << text;
        if (stamp > last_ms) {
            EXPECT_GT(text, previous);
        }
        previous = text;
        last_ms = stamp;
    }
}

TEST(UuidText, TheHyphenatedFormReadsBackInEitherCaseAndNoStrayCharacterPasses) {
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::v4();
        std::string text = id.to_string();
        EXPECT_EQ(Uuid::parse(text), id) << text;
        for (char& c : text) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(Uuid::parse(text), id) << text;
    }
    // Every place of the form, with a character that does not belong there.
    const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const char stray : {'g', 'G', '-', ' ', '\0', '\xff'}) {
            if (stray == '-' && good[at] == '-') {
                continue;
            }
            std::string bad = good;
            bad[at] = good[at] == '-' ? 'a' : stray;
            std::string reason;
            EXPECT_FALSE(Uuid::parse_any(bad, &reason)) << at << " " << int(stray);
            EXPECT_FALSE(reason.empty()) << at;
        }
    }
}

TEST(NewIds, AreVersionFourAndNeverRepeatAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000; // many refills of every thread's batch
    std::mutex lock;
    std::set<std::string> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<Uuid> mine;
            for (int i = 0; i < kPerThread; ++i) {
                mine.push_back(Uuid::v4());
            }
            std::lock_guard guard(lock);
            for (const auto& id : mine) {
                EXPECT_EQ(id.bytes[6] >> 4, 4);
                EXPECT_EQ(id.bytes[8] >> 6, 2);
                seen.insert(id.to_string());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// Ascending ids are version 4 ids like any other, each after the one before for as many as
// were expected, spread over the whole key space rather than crowded at its start, and still
// unique once more are taken than were expected (the run then starts again from the bottom).
TEST(AscendingUuids, AscendOverTheExpectedRunAndStayUniquePastIt) {
    const std::size_t expected = 3 * AscendingUuids::per_slice + 1; // four slices
    AscendingUuids ids(expected);
    std::set<std::string> seen;
    std::string previous;
    std::size_t descents = 0;
    for (std::size_t i = 0; i < 6 * AscendingUuids::per_slice; ++i) {
        const std::string text = ids.next().to_string();
        ASSERT_EQ(text[14], '4') << text;
        ASSERT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        if (i < 4 * AscendingUuids::per_slice) {
            ASSERT_GT(text, previous) << "id " << i;
        } else if (text < previous) {
            ++descents;
        }
        if (i == 4 * AscendingUuids::per_slice - 1) {
            EXPECT_EQ(text.substr(0, 2), "ff") << "the last slice reaches the top of the space";
        }
        previous = text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    EXPECT_EQ(descents, 1U) << "past the expected run the ids start over once";
}

TEST(NewIds, AForkedChildDoesNotRepeatItsParentsNextIds) {
    (void)Uuid::v4(); // the parent's batch is partly used when it forks
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto text = new_uuid_v4();
        const auto written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    const auto parents = new_uuid_v4();
    std::string childs(36, '\0');
    std::size_t got = 0;
    while (got < childs.size()) {
        const auto n = ::read(fds[0], childs.data() + got, childs.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, childs.size());
    EXPECT_NE(childs, parents);
}

} // namespace
} // namespace tarnwick::util
