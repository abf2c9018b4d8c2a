#include "storage/batch_pause.hpp"

#include <algorithm>
#include <thread>

#include "storage/database.hpp"

namespace tarnwick::storage {

void after_batch(const Database& db, std::chrono::steady_clock::time_point began) {
    if (!between_batches(db)) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::steady_clock::now() - began, std::chrono::seconds(1)));
    }
}

} // namespace tarnwick::storage
