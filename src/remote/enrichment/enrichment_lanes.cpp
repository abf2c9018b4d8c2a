#include "remote/enrichment/enrichment_lanes.hpp"

#include <exception>
#include <thread>

#include "util/logging.hpp"

namespace tarnwick::remote::enrichment {

namespace {
constexpr std::string_view lanes_log_target = "tarnwick_server::remote::enrichment::engine";
}

LookupLanes::LookupLanes(std::size_t lanes, Run run) : run_(std::move(run)), queues_(lanes) {}

bool LookupLanes::start(LookupJob job) {
    {
        std::lock_guard lock(mutex_);
        // The slot is checked before the key: a full set refuses even a key it already holds.
        if (stopped_ || running_ >= lookup_cap || job.provider_index >= queues_.size()) {
            return false;
        }
        if (!keys_.emplace(job.provider_index, job.canonical_name).second) {
            return false;
        }
        ++running_;
        queues_[job.provider_index].push_back(std::move(job));
    }
    ready_.notify_all();
    return true;
}

std::size_t LookupLanes::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void LookupLanes::release(const Key& key) {
    std::lock_guard lock(mutex_);
    keys_.erase(key);
    --running_;
}

void LookupLanes::lane(std::size_t index, const std::stop_token& stop) {
    for (;;) {
        LookupJob job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, stop, [&] { return !queues_[index].empty(); });
            if (stop.stop_requested()) {
                return;
            }
            job = std::move(queues_[index].front());
            queues_[index].pop_front();
        }
        const Key key{job.provider_index, job.canonical_name};
        try {
            run_(job, stop);
        } catch (const std::exception& e) {
            util::log_warn(lanes_log_target, "artist lookup failed", {{"error", e.what()}});
        } catch (...) {
            util::log_warn(lanes_log_target, "artist lookup failed",
                           {{"error", "unknown failure"}});
        }
        release(key);
    }
}

void LookupLanes::run(std::stop_token stop) {
    {
        std::vector<std::jthread> threads;
        threads.reserve(queues_.size());
        for (std::size_t i = 0; i < queues_.size(); ++i) {
            threads.emplace_back([this, i](std::stop_token own) { lane(i, own); });
        }
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [] { return false; });
        stopped_ = true;
        lock.unlock();
        // Each lane is asked to stop (cutting its exchange) and joined.
        threads.clear();
    }
    std::lock_guard lock(mutex_);
    for (auto& queue : queues_) {
        for (const auto& job : queue) {
            keys_.erase(Key{job.provider_index, job.canonical_name});
            --running_;
        }
        queue.clear();
    }
}

} // namespace tarnwick::remote::enrichment
