#pragma once

#include <span>

#include "api/operation.hpp"

// The catalog area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::catalog {

std::span<const Operation> operations();

} // namespace tarnwick::api::catalog
