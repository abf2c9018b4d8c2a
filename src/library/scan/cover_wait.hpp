#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace tarnwick::library::scan {

// The files a scan's writer takes in walk order, but for those whose new cover is still being
// written: the writer records a track only once its cover is on the disk whole, and each such
// write waits for two flushes of the disk, which the journal commits of the log's growth hold
// up. Waiting for them where they came, the writer slept about a second of a 100,000-file scan.
// Such a file waits here instead while the writer goes on with the files after it, and is taken
// up once its cover is written (the oldest first), or whatever its cover's state once `most`
// files wait or nothing else is left to take.
template <typename Item>
class CoverWait {
public:
    explicit CoverWait(std::size_t most) : most_(most) {}

    // Keeps `item` back when `settled(item)` says its cover is still being written, and answers
    // whether it did.
    template <typename Settled>
    bool keep_back(Item& item, const Settled& settled) {
        if (settled(item)) {
            return false;
        }
        waiting_.push_back(std::move(item));
        return true;
    }

    // The oldest waiting file if it is due: its cover is written, `most` files wait, or
    // `nothing_else` is left to take.
    template <typename Settled>
    std::optional<Item> due(bool nothing_else, const Settled& settled) {
        if (waiting_.empty() ||
            !(nothing_else || waiting_.size() >= most_ || settled(waiting_.front()))) {
            return std::nullopt;
        }
        std::optional<Item> item(std::move(waiting_.front()));
        waiting_.pop_front();
        return item;
    }

    bool empty() const noexcept { return waiting_.empty(); }

private:
    std::size_t most_;
    std::deque<Item> waiting_;
};

} // namespace tarnwick::library::scan
