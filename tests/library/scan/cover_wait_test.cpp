#include "library/scan/cover_wait.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using tarnwick::library::scan::CoverWait;

namespace {

// Takes the files as the scan's writer does: a due waiting file first, else the next one of the
// walk unless it is kept back; at the end of the walk the rest that wait.
std::string take_all(CoverWait<std::string>& wait, std::vector<std::string> walk,
                     const std::set<std::string>& unsettled,
                     const std::set<std::string>& settle_after_taking = {}) {
    std::set<std::string> pending = unsettled;
    const auto settled = [&](const std::string& file) { return !pending.contains(file); };
    std::string order;
    std::size_t next = 0;
    while (next < walk.size() || !wait.empty()) {
        std::string taken;
        if (auto due = wait.due(next == walk.size(), settled)) {
            taken = *due;
        } else if (!wait.keep_back(walk[next++], settled)) {
            taken = walk[next - 1];
        } else {
            continue;
        }
        order += taken;
        if (settle_after_taking.contains(taken)) {
            pending.clear();
        }
    }
    return order;
}

} // namespace

TEST(CoverWait, FilesWhoseCoversAreWrittenLeaveNoneBehindAndTheOthersComeOnceTheirsAre) {
    struct Case {
        const char* name;
        std::size_t most;
        std::set<std::string> unsettled;
        std::set<std::string> settle_after_taking;
        std::string order;
    };
    for (const auto& c : std::vector<Case>{
             {"every cover written: walk order", 8, {}, {}, "abcdef"},
             // b's cover is written once d has been taken: b comes right after d.
             {"one waits for its cover", 8, {"b"}, {"d"}, "acdbef"},
             // Never written before the walk ends: they come last, oldest first.
             {"the rest at the end of the walk", 8, {"b", "c"}, {}, "adefbc"},
             // At the bound the oldest is taken whatever its cover's state.
             {"no more than the bound wait", 1, {"b", "c"}, {}, "abcdef"},
             // Two waiting: the third kept back lets the oldest go.
             {"two may wait", 2, {"b", "c", "d"}, {}, "abcefd"},
         }) {
        CoverWait<std::string> wait(c.most);
        EXPECT_EQ(
            take_all(wait, {"a", "b", "c", "d", "e", "f"}, c.unsettled, c.settle_after_taking),
            c.order)
            << c.name;
        EXPECT_TRUE(wait.empty()) << c.name;
    }
}
