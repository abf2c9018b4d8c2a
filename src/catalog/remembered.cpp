#include "catalog/remembered.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "storage/sqlite.hpp"

#include "util/allocation_meter.hpp"
#include "util/fifo_mutex.hpp"
#include "util/keyed_fifo_locks.hpp"
#include "util/work_limit.hpp"

namespace tarnwick::catalog {

namespace {

// What the cache keeps as a lasting answer's value: the scope's text (the key holds only its
// hash), the answer and the moments it holds at.
struct Kept {
    std::string scope;
    std::shared_ptr<const void> answer;
    Moments moments;
};

// The moments the reads of this thread said their answers hold at, innermost first; each
// read's are passed on to the read around it, whose answer is built on it.
class MomentsOfRead {
public:
    MomentsOfRead() noexcept : outer_(innermost) { innermost = this; }
    ~MomentsOfRead() {
        innermost = outer_;
        if (outer_ != nullptr) {
            outer_->moments.narrow(moments);
        }
    }
    MomentsOfRead(const MomentsOfRead&) = delete;
    MomentsOfRead& operator=(const MomentsOfRead&) = delete;

    static MomentsOfRead* current() noexcept { return innermost; }

    Moments moments;

private:
    static thread_local MomentsOfRead* innermost;
    MomentsOfRead* outer_;
};

thread_local MomentsOfRead* MomentsOfRead::innermost = nullptr;

storage::CredentialDigest key_of(const util::Uuid& account, const std::string& scope) {
    storage::CredentialDigest key{};
    std::copy(account.bytes.begin(), account.bytes.end(), key.begin());
    const std::size_t hashed = std::hash<std::string>{}(scope);
    for (std::size_t i = 0; i < sizeof hashed; ++i) {
        key[16 + i] = static_cast<std::uint8_t>(hashed >> (8 * i));
    }
    return key;
}

// The answer kept under the key, when it was kept for this very scope (the key holds only its
// hash), the tables it read are unchanged since and, for a timed one, it holds at `now`. The
// enclosing read, if any, then depends on those tables and holds at those moments only.
std::shared_ptr<const void> kept_answer(const storage::VerifiedCache& cache,
                                        storage::VerifiedKind kind,
                                        const storage::CredentialDigest& key,
                                        const std::string& scope, bool may_read,
                                        std::optional<std::int64_t> now) {
    const auto found = cache.find_lasting(kind, key, may_read);
    if (!found) {
        return nullptr;
    }
    const auto* kept = static_cast<const Kept*>(found->value.get());
    if (kept->scope != scope) {
        return nullptr;
    }
    if (!kept->moments.always() && !(now && kept->moments.holds_at(*now))) {
        return nullptr;
    }
    if (auto* outer = storage::TablesRead::current()) {
        for (const auto& table : found->tables) {
            outer->add(table);
        }
    }
    holds_only(kept->moments);
    return kept->answer;
}

} // namespace

void holds_only(const Moments& moments) noexcept {
    if (auto* read = MomentsOfRead::current()) {
        read->moments.narrow(moments);
    }
}

std::shared_ptr<const void> remembered_kept(const storage::Database& db, storage::VerifiedKind kind,
                                            const util::Uuid& account, const std::string& scope) {
    const auto* cache = storage::verified_cache(db);
    return cache ? kept_answer(*cache, kind, key_of(account, scope), scope, false, std::nullopt)
                 : nullptr;
}

std::shared_ptr<const void> kept_state_of(const storage::VerifiedCache* cache,
                                          storage::VerifiedKind kind, const util::Uuid& account,
                                          const std::string& scope) {
    if (cache == nullptr) {
        return nullptr;
    }
    const auto found = cache->find_lasting(kind, key_of(account, scope), true);
    if (!found) {
        return nullptr;
    }
    const auto* kept = static_cast<const Kept*>(found->value.get());
    return kept->scope == scope ? kept->answer : nullptr;
}

void keep_state_of(const storage::VerifiedCache* cache, storage::VerifiedKind kind,
                   const util::Uuid& account, const std::string& scope,
                   std::shared_ptr<const void> state, std::vector<std::string> tables,
                   std::vector<std::int64_t> serials, std::size_t bytes) {
    if (cache == nullptr) {
        return;
    }
    auto lasting = std::make_shared<storage::VerifiedCache::Lasting>();
    lasting->tables = std::move(tables);
    lasting->serials = std::move(serials);
    lasting->value = std::make_shared<const Kept>(Kept{scope, std::move(state), Moments{}});
    lasting->bytes = bytes + sizeof(Kept) + scope.size();
    cache->keep_lasting(kind, key_of(account, scope), std::move(lasting));
}

std::shared_ptr<const void>
remembered_read(const storage::Database& db, storage::VerifiedKind kind, const util::Uuid& account,
                const std::string& scope, const std::function<std::shared_ptr<const void>()>& read,
                std::optional<std::int64_t> now) {
    auto* cache = storage::verified_cache(db);
    if (!cache) {
        return read();
    }
    const auto key = key_of(account, scope);
    const auto kept = [&] { return kept_answer(*cache, kind, key, scope, true, now); };
    if (auto answer = kept()) {
        return answer;
    }
    // One read per answer at a time. A caller whose request is over stops waiting; its own read
    // then stops at its first step.
    const auto lease = cache->reading_turns().lease(std::to_string(static_cast<int>(kind)) + "\n" +
                                                    account.to_string() + "\n" + scope);
    util::FifoMutex::Guard turn;
    while (!turn.owns_lock() && !util::work_limit_reached()) {
        turn = lease.mutex().try_lock_until(std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(100));
    }
    if (auto answer = kept()) {
        return answer;
    }
    // The counters before the read, and the tables it reads: an answer is kept only when none
    // of those tables changed while it was read, under the counters they had before it.
    const auto before = cache->counters(true);
    std::shared_ptr<const void> answer;
    std::vector<std::string> tables;
    Moments moments;
    std::size_t bytes = 0;
    {
        storage::TablesRead seen;
        MomentsOfRead held;
        const util::AllocationMeter meter;
        answer = read();
        bytes = meter.bytes();
        tables.assign(seen.names().begin(), seen.names().end());
        moments = held.moments;
    }
    if (!before || tables.empty()) {
        return answer;
    }
    // An answer bound to moments is kept only for a timed read, and only when it holds at the
    // moment it was read for (anything else is a read that misnamed its moments).
    if (!moments.always() && !(now && moments.holds_at(*now))) {
        return answer;
    }
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto after = cache->serials(tables, true);
    if (!then || !after || *then != *after) {
        return answer;
    }
    auto lasting = std::make_shared<storage::VerifiedCache::Lasting>();
    lasting->tables = std::move(tables);
    lasting->serials = *then;
    lasting->value = std::make_shared<const Kept>(Kept{scope, answer, moments});
    lasting->bytes = bytes + sizeof(Kept) + scope.size();
    cache->keep_lasting(kind, key, std::move(lasting));
    return answer;
}

} // namespace tarnwick::catalog
