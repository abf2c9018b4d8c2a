#pragma once

// Sizes the steps of work done in batches that must each end within a time: a batch opens, and
// each step takes as many items as the batch's time left allows at the pace the last step went,
// at least one and at most `most`. A batch of fixed-size steps overran its time by up to a whole
// step, and a step slows down many times over on a loaded machine or with its pages on disk; a
// paced step shrinks with it. The pace carries over from one batch to the next, so the first step
// of a batch is sized as well. What a batch does after its last step (its commit, which writes
// every page the steps changed) is kept out of its steps' time: `closed` tells the pacer how long
// the last batch's commit took, and the next batch's steps end that much sooner (by half the time
// at most), so that the whole batch, its commit included, holds what it holds for about its time.
//
//     util::StepPacer pacer(16, 200ms);
//     pacer.open();                                 // a batch begins
//     while (const auto take = pacer.next()) {      // 0 once the batch's time is spent
//         pacer.done(work(take));                   // the items the step took
//     }
//     commit(); pacer.closed(time_of_the_commit);

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tarnwick::util {

class StepPacer {
public:
    using Clock = std::chrono::steady_clock;

    StepPacer(std::int64_t most, Clock::duration budget) noexcept
        : most_(std::max<std::int64_t>(most, 1)), budget_(budget) {}

    // A batch begins now.
    void open() noexcept {
        opened_ = Clock::now();
        steps_ = 0;
    }

    // The items the next step should take; 0 once the batch has had its time (the first step of
    // a batch always gets at least one item). Starts the step's clock.
    std::int64_t next() noexcept {
        step_began_ = Clock::now();
        const auto left = budget_ - tail_ - (step_began_ - opened_);
        if (steps_ > 0 && left <= Clock::duration::zero()) {
            return 0;
        }
        if (per_item_ <= Clock::duration::zero()) {
            return most_; // no pace known yet
        }
        const auto fits = left / per_item_;
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(fits), 1, most_);
    }

    // The step begun by the last `next` took `items` items.
    void done(std::int64_t items) noexcept {
        ++steps_;
        const auto took = Clock::now() - step_began_;
        per_item_ = items > 0 ? took / items : took;
    }

    // The batch that began at the last `open` took `tail` after its last step (its commit).
    void closed(Clock::duration tail) noexcept {
        tail_ = std::clamp<Clock::duration>(tail, Clock::duration::zero(), budget_ / 2);
    }

private:
    std::int64_t most_;
    Clock::duration budget_;
    Clock::duration tail_{};
    Clock::time_point opened_{};
    Clock::time_point step_began_{};
    Clock::duration per_item_{};
    int steps_ = 0;
};

} // namespace tarnwick::util
