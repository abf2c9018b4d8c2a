#pragma once

#include <span>

#include "api/operation.hpp"

// The scrobbling area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::scrobbling {

std::span<const Operation> operations();

} // namespace tarnwick::api::scrobbling
