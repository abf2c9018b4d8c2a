#pragma once

#include <span>

#include "api/operation.hpp"

// The sync area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::sync {

std::span<const Operation> operations();

} // namespace tarnwick::api::sync
