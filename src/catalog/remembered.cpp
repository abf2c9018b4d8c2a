#include "catalog/remembered.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "util/fifo_mutex.hpp"
#include "util/keyed_fifo_locks.hpp"
#include "util/work_limit.hpp"

namespace tarnwick::catalog {

namespace {

// What the cache keeps: the scope's text (the key holds only its hash) and the answer.
struct Kept {
    std::string scope;
    std::shared_ptr<const void> answer;
};

storage::CredentialDigest key_of(const util::Uuid& account, const std::string& scope) {
    storage::CredentialDigest key{};
    std::copy(account.bytes.begin(), account.bytes.end(), key.begin());
    const std::size_t hashed = std::hash<std::string>{}(scope);
    for (std::size_t i = 0; i < sizeof hashed; ++i) {
        key[16 + i] = static_cast<std::uint8_t>(hashed >> (8 * i));
    }
    return key;
}

// The answer kept under the key, when it was kept for this very scope (the key holds only the
// scope's hash).
std::shared_ptr<const void> kept_answer(const storage::VerifiedCache& cache,
                                        storage::VerifiedKind kind,
                                        const storage::CredentialDigest& key,
                                        const std::string& scope) {
    const auto found = std::static_pointer_cast<const Kept>(cache.find(kind, key, 0));
    return found && found->scope == scope ? found->answer : nullptr;
}

} // namespace

std::shared_ptr<const void> remembered_kept(const storage::Database& db,
                                            storage::VerifiedKind kind, const util::Uuid& account,
                                            const std::string& scope) {
    const auto* cache = storage::verified_cache(db);
    return cache ? kept_answer(*cache, kind, key_of(account, scope), scope) : nullptr;
}

std::shared_ptr<const void>
remembered_read(const storage::Database& db, storage::VerifiedKind kind,
                const util::Uuid& account, const std::string& scope,
                const std::function<std::shared_ptr<const void>()>& read) {
    auto* cache = storage::verified_cache(db);
    if (!cache) {
        return read();
    }
    const auto key = key_of(account, scope);
    const auto kept = [&] { return kept_answer(*cache, kind, key, scope); };
    if (auto answer = kept()) {
        return answer;
    }
    // One read per answer at a time. A caller whose request is over stops waiting; its own read
    // then stops at its first step.
    static util::KeyedFifoLocks reading;
    const auto lease = reading.lease(std::to_string(static_cast<int>(kind)) + "\n" +
                                     account.to_string() + "\n" + scope);
    util::FifoMutex::Guard turn;
    while (!turn.owns_lock() && !util::work_limit_reached()) {
        turn = lease.mutex().try_lock_until(std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(100));
    }
    if (auto answer = kept()) {
        return answer;
    }
    const auto before = cache->mark();
    auto answer = read();
    if (before) {
        cache->remember(*before, kind, key, std::make_shared<const Kept>(Kept{scope, answer}),
                        std::numeric_limits<std::int64_t>::max());
    }
    return answer;
}

} // namespace tarnwick::catalog
