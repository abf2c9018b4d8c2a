#include "util/keyed_fifo_locks.hpp"

namespace tarnwick::util {

struct KeyedFifoLocks::Table {
    struct Entry {
        std::shared_ptr<FifoMutex> mutex;
        std::uint64_t users = 0;
    };
    mutable std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;
};

KeyedFifoLocks::KeyedFifoLocks() : table_(std::make_shared<Table>()) {}

KeyedFifoLocks::Lease KeyedFifoLocks::lease(std::string_view key) {
    std::lock_guard lock(table_->mutex);
    auto found = table_->entries.find(key);
    if (found == table_->entries.end()) {
        found = table_->entries
                    .emplace(std::string(key), Table::Entry{std::make_shared<FifoMutex>(), 0})
                    .first;
    }
    ++found->second.users;
    return Lease(table_, std::string(key), found->second.mutex);
}

std::size_t KeyedFifoLocks::size() const {
    std::lock_guard lock(table_->mutex);
    return table_->entries.size();
}

KeyedFifoLocks::Lease::Lease(Lease&& other) noexcept
    : table_(std::move(other.table_)), key_(std::move(other.key_)),
      mutex_(std::move(other.mutex_)) {}

KeyedFifoLocks::Lease::~Lease() {
    if (!table_) {
        return;
    }
    std::lock_guard lock(table_->mutex);
    const auto found = table_->entries.find(key_);
    if (found != table_->entries.end() && --found->second.users == 0) {
        table_->entries.erase(found);
    }
}

} // namespace tarnwick::util
