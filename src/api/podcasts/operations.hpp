#pragma once

#include <span>

#include "api/operation.hpp"

// The podcasts area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::podcasts {

std::span<const Operation> operations();

} // namespace tarnwick::api::podcasts
