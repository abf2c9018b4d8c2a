#pragma once

#include <span>

#include "api/operation.hpp"

// The discovery area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::discovery {

std::span<const Operation> operations();

} // namespace tarnwick::api::discovery
