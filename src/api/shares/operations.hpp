#pragma once

#include <span>

#include "api/operation.hpp"

// The shares area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::shares {

std::span<const Operation> operations();

} // namespace tarnwick::api::shares
