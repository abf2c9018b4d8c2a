#pragma once

#include <span>

#include "api/operation.hpp"

// The libraries area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::libraries {

std::span<const Operation> operations();

} // namespace tarnwick::api::libraries
