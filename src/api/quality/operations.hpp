#pragma once

#include <span>

#include "api/operation.hpp"

// The quality area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::quality {

std::span<const Operation> operations();

} // namespace tarnwick::api::quality
