#pragma once

#include <span>

#include "api/operation.hpp"

// The auth area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::auth {

std::span<const Operation> operations();

} // namespace tarnwick::api::auth
