#include "library/scan/artwork_writes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tarnwick::library::scan::ArtworkWrites;

namespace {

// A writer that records what it was asked and how many bytes were waiting at each write, and
// takes a moment per cover so that the workers run ahead of it.
struct RecordingStore {
    std::mutex mutex;
    std::map<std::string, int> writes;
    std::size_t most_pending = 0;
    const ArtworkWrites* owner = nullptr;

    ArtworkWrites::Store store() {
        return [this](const std::filesystem::path& target, std::string_view,
                      const std::filesystem::path&, std::string_view) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex);
            ++writes[target.filename().string()];
            most_pending = std::max(most_pending, owner->pending_bytes());
            return true;
        };
    }
};

} // namespace

TEST(ArtworkWrites, TheCoversWaitingForAWriterNeverHoldMoreThanTheBound) {
    RecordingStore recorder;
    constexpr std::size_t bound = 10;
    constexpr int workers = 4;
    constexpr int covers_each = 40;
    {
        ArtworkWrites artwork("/artwork", workers * covers_each, bound, recorder.store());
        recorder.owner = &artwork;
        std::vector<std::thread> threads;
        for (int worker = 0; worker < workers; ++worker) {
            threads.emplace_back([&, worker] {
                for (int cover = 0; cover < covers_each; ++cover) {
                    artwork.defer("/artwork/" + std::to_string(worker) + "-" +
                                      std::to_string(cover),
                                  std::string(4, 'x'), "not written");
                    EXPECT_LE(artwork.pending_bytes(), bound);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (int worker = 0; worker < workers; ++worker) {
            for (int cover = 0; cover < covers_each; ++cover) {
                EXPECT_TRUE(artwork.written("/artwork/" + std::to_string(worker) + "-" +
                                            std::to_string(cover)));
            }
        }
        EXPECT_EQ(artwork.pending_bytes(), 0u);
    }
    EXPECT_EQ(recorder.writes.size(), static_cast<std::size_t>(workers * covers_each));
    EXPECT_LE(recorder.most_pending, bound);
    EXPECT_GT(recorder.most_pending, 0u);
}

TEST(ArtworkWrites, ACoverLargerThanTheBoundIsWrittenAloneAndACoverNamedTwiceOnce) {
    RecordingStore recorder;
    ArtworkWrites artwork("/artwork", 8, 10, recorder.store());
    recorder.owner = &artwork;
    artwork.defer("/artwork/small", std::string(6, 'x'), "not written");
    artwork.defer("/artwork/large", std::string(25, 'x'), "not written");
    artwork.defer("/artwork/large", std::string(25, 'x'), "not written");
    artwork.defer("/artwork/small", std::string(6, 'x'), "not written");
    EXPECT_TRUE(artwork.written("/artwork/large"));
    EXPECT_TRUE(artwork.written("/artwork/small"));
    EXPECT_TRUE(artwork.written("/artwork/never-handed-over"));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.writes, (std::map<std::string, int>{{"large", 1}, {"small", 1}}));
    // The large cover waited for the small one's write: it was never beside it.
    EXPECT_EQ(recorder.most_pending, 25u);
}

// A cover is settled once its write has ended, failed or not, and one never handed over is
// settled at once: the scan's writer asks this to go on without waiting.
TEST(ArtworkWrites, ACoverIsSettledOnceItsWriteHasEnded) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    ArtworkWrites artwork("/artwork", 2, ArtworkWrites::default_max_pending_bytes,
                          [released](const std::filesystem::path& target, std::string_view,
                                     const std::filesystem::path&, std::string_view) {
                              released.wait();
                              return target.filename() == "kept";
                          });
    artwork.defer("/artwork/kept", "x", "not written");
    artwork.defer("/artwork/refused", "x", "not written");
    EXPECT_FALSE(artwork.settled("/artwork/kept"));
    EXPECT_FALSE(artwork.settled("/artwork/refused"));
    EXPECT_TRUE(artwork.settled("/artwork/never-handed-over"));
    release.set_value();
    EXPECT_TRUE(artwork.written("/artwork/kept"));
    EXPECT_FALSE(artwork.written("/artwork/refused"));
    EXPECT_TRUE(artwork.settled("/artwork/kept"));
    EXPECT_TRUE(artwork.settled("/artwork/refused"));
}
