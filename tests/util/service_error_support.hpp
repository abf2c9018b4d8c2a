#pragma once

// The kind of the ServiceError an action throws, or nothing when it returns: lets a table of
// refusals name the expected kind per row.

#include <functional>
#include <optional>

#include "util/service_error.hpp"

namespace tarnwick::testing {

inline std::optional<util::ServiceError::Kind> failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const util::ServiceError& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace tarnwick::testing
