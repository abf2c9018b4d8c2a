#pragma once

// The lanes that run artist lookups in the background: one small queue and thread per
// configured provider, so a slow host or a long gate wait of one provider never delays another.
// At most 64 lookups are queued or running at once, and one per (provider, canonical name); the
// key and the slot are given back however a lookup ends. Serve's task list owns the run.
//
//     auto lanes = std::make_shared<enrichment::LookupLanes>(providers.size(), run_one);
//     tasks.start("artist lookups", [lanes](std::stop_token stop) { lanes->run(stop); });
//     lanes->start({index, "Razav", "razav"});   // false: refused, try on a later read

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::remote::enrichment {

inline constexpr std::size_t lookup_cap = 64;

struct LookupJob {
    std::size_t provider_index = 0; // in the operator's order of providers
    std::string display_name;
    std::string canonical_name;
};

class LookupLanes {
public:
    // Runs one lookup; `stop` is requested when the lanes stop, and the lookup then ends
    // without caching anything. It must not throw (what escapes is logged and dropped).
    using Run = std::function<void(const LookupJob&, const std::stop_token&)>;

    LookupLanes(std::size_t lanes, Run run);
    LookupLanes(const LookupLanes&) = delete;
    LookupLanes& operator=(const LookupLanes&) = delete;

    // Queues the job on its provider's lane. False when 64 lookups are queued or running, the
    // same provider and name is queued or running, the lane does not exist or the lanes stopped.
    bool start(LookupJob job);

    // Runs one thread per lane until `stop`; then drops what is queued, cuts what runs and
    // returns once every lane thread has ended. Call once.
    void run(std::stop_token stop);

    // Queued and running lookups.
    std::size_t running() const;

private:
    using Key = std::pair<std::size_t, std::string>;
    void lane(std::size_t index, const std::stop_token& stop);
    void release(const Key& key);

    Run run_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::vector<std::deque<LookupJob>> queues_;
    std::set<Key> keys_;
    std::size_t running_ = 0;
    bool stopped_ = false;
};

} // namespace tarnwick::remote::enrichment
