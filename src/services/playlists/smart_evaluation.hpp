#pragma once

// The evaluation of a smart playlist's rules: one fixed SQLite statement selects, orders and
// limits the tracks for one account, with the conditions bound as one JSON text and taken
// apart inside the statement. A progress handler watches the statement and stops it once it
// has run too many virtual-machine steps or for too long.
//
//     auto ids = evaluate(state, owner_id, rules, request.context.deadline);

#include "services/playlists/smart_rules.hpp"
#include "services/service_state.hpp"
#include "util/uuid.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::storage {
class Database;
}

namespace tarnwick::services::playlists {

inline constexpr std::uint64_t EVALUATION_STEP_BUDGET = 200000000;
inline constexpr std::chrono::seconds EVALUATION_TIME_LIMIT{10};
// Virtual-machine instructions between two calls of the progress handler.
inline constexpr int kProgressPeriod = 1000;

// What the progress handler works on, for one statement.
struct EvaluationBudget {
    std::uint64_t steps = 0;
    std::uint64_t step_budget = EVALUATION_STEP_BUDGET;
    std::atomic<bool>* stop = nullptr;
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::duration time_limit = EVALUATION_TIME_LIMIT;
};

// SQLite's progress handler over an `EvaluationBudget`: 0 lets the statement go on, 1 stops it
// (after setting the stop flag).
int count_progress(void* budget) noexcept;

// The condition array the statement reads, as JSON text; `now_ms` fixes the relative dates.
std::string compile_conditions(const SmartRules& rules, std::int64_t now_ms);

// The sort key the statement orders by: 0 none, 2 x position + 1 ascending, + 2 descending,
// 99 random.
std::int64_t sort_key(const SmartRules& rules) noexcept;

// The statement's parameters for one evaluation.
struct EvaluationQuery {
    std::string account;    // lower-case hyphenated
    std::string mode;       // "all" or "any"
    std::string conditions; // compiled
    std::int64_t count = 0;
    std::int64_t sort_key = 0;
    std::int64_t limit = MAX_SMART_PLAYLIST_TRACKS;
};

// Runs the statement on its own pooled connection with the progress handler installed for the
// statement alone; answers the id texts in order. Throws `storage::Error` (an interrupted
// statement fails with SQLite's interrupt error).
std::vector<std::string>
run_evaluation_query(const storage::Database& db, const EvaluationQuery& query,
                     std::uint64_t step_budget, std::atomic<bool>& stop,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The track ids the rules select for `account`, at most the limit. Holds one permit of the
// evaluation gate for the whole statement. Throws ServiceError: Unavailable when the budget
// stopped it (logged at WARN) or no permit came before `deadline`, Database for the pool, the
// statement or an id that is no UUID.
std::vector<util::Uuid>
evaluate(const services::ServiceState& state, const util::Uuid& account, const SmartRules& rules,
         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace tarnwick::services::playlists
