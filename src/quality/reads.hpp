#pragma once

// What a library's members ask of the quality analysis, and the one thing its owners and
// managers may change: throwing the library's measurements away to have them taken again.

#include <chrono>
#include <optional>

#include "services/app_state.hpp"
#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::reads {

// Deletes every measurement of the library's tracks (available or not) in one immediate
// transaction under the write lock, after the owner-or-manager gate read inside it, then wakes
// the analysis task once. ServiceError NotFound / Forbidden / Database; on any failure nothing
// is deleted and the task is not woken.
void request_quality_analysis(const database::Database& db, services::QualityState& quality,
                              const util::Uuid& account, const util::Uuid& library,
                              std::optional<std::chrono::steady_clock::time_point> deadline = {});

} // namespace tarnwick::reads
