#pragma once

// The one property test of every kind of kept answer (storage::VerifiedCache's lasting entries):
// random writes to every table the kind reads, then each answer read through the store compared
// with the same answer computed afresh, byte for byte, round after round; and, at the end, the
// store's own counts show that each kind was kept and found again (so the comparison did not
// pass only because nothing was kept). A test names its kinds (`KeptKind`: the store's kinds it
// reads through, its answer through the store, its answer afresh) and its writes; the harness
// runs the rounds.
//
//     KeptAnswers harness(cat.db(), {{"playlist listing", {VerifiedKind::PlaylistListing},
//                                     [&] { return listing(cat.db()); },
//                                     [&] { return listing(fresh); }}});
//     harness.run(40, {star_a_track, rate_an_album, play_a_track, ...});
//
// `fresh_handle` opens the same file through a handle that keeps nothing, for answers whose
// fresh form is the same read without the store.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/pool.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::kept_test {

struct KeptKind {
    std::string name;
    // The store's kinds the answer is kept under or carried through; each must be found in the
    // store at least once over the rounds.
    std::vector<storage::VerifiedKind> kinds;
    std::function<std::string()> kept;
    std::function<std::string()> fresh;
};

// One of `from`, drawn by `random` (`from` is not empty).
template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// A write to the tables a kind reads, described for the failure message.
using Write = std::function<std::string(std::mt19937& random)>;

// The database file behind `db` opened again without its commits watched: nothing read through
// it is kept.
inline storage::Database fresh_handle(const std::filesystem::path& file) {
    storage::PoolOptions options;
    options.path = file;
    options.create_if_missing = false;
    // Without WAL set by this pool, its reads have no store (the file stays in WAL mode).
    options.wal = false;
    return storage::Database(std::make_shared<storage::Pool>(options));
}

class KeptAnswers {
public:
    KeptAnswers(const storage::Database& db, std::vector<KeptKind> kinds, std::uint32_t seed = 99)
        : db_(db), kinds_(std::move(kinds)), random_(seed) {}

    // Every kind's answer through the store equals its answer afresh, asked twice (the second
    // finds what the first kept).
    void expect_kept_equal_fresh(const std::string& after) {
        for (const auto& kind : kinds_) {
            const std::string fresh = kind.fresh();
            for (int ask = 0; ask < 2; ++ask) {
                const std::string kept = kind.kept();
                EXPECT_TRUE(kept == fresh) << kind.name << " after " << after << " (ask " << ask
                                           << "): " << first_difference(kept, fresh);
            }
        }
    }

    // Where two answers part, with a little of each around it (whole answers can be long).
    static std::string first_difference(const std::string& kept, const std::string& fresh) {
        std::size_t at = 0;
        while (at < kept.size() && at < fresh.size() && kept[at] == fresh[at]) {
            ++at;
        }
        const std::size_t from = at > 120 ? at - 120 : 0;
        return "at byte " + std::to_string(at) + " of " + std::to_string(kept.size()) + " kept, " +
               std::to_string(fresh.size()) + " fresh\n  kept:  ..." +
               kept.substr(from, at - from + 120) + "\n  fresh: ..." +
               fresh.substr(from, at - from + 120);
    }

    // `rounds` rounds of one to three random writes each, the answers compared after each.
    void run(int rounds, const std::vector<Write>& writes) {
        ASSERT_FALSE(writes.empty());
        expect_kept_equal_fresh("nothing");
        for (int round = 0; round < rounds; ++round) {
            std::string done;
            const int count = std::uniform_int_distribution<int>(1, 3)(random_);
            for (int i = 0; i < count; ++i) {
                const auto& write = writes[std::uniform_int_distribution<std::size_t>(
                    0, writes.size() - 1)(random_)];
                done += write(random_) + "; ";
            }
            expect_kept_equal_fresh("round " + std::to_string(round) + ": " + done);
        }
        expect_every_kind_found();
    }

    // The store counted a hit of every kind the kinds name.
    void expect_every_kind_found() const {
        const auto* cache = storage::verified_cache(db_);
        ASSERT_NE(cache, nullptr) << "the database's commits are not watched";
        std::map<storage::VerifiedKind, std::uint64_t> hits;
        for (const auto& of : cache->lasting_stats()) {
            hits[of.kind] = of.hits;
        }
        for (const auto& kind : kinds_) {
            for (const auto each : kind.kinds) {
                EXPECT_GT(hits[each], 0u) << kind.name << ": nothing of \""
                                          << storage::kind_name(each) << "\" was found kept";
            }
        }
    }

    std::mt19937& random() noexcept { return random_; }

private:
    const storage::Database& db_;
    std::vector<KeptKind> kinds_;
    std::mt19937 random_;
};

} // namespace tarnwick::kept_test
