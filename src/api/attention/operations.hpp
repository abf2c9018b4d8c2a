#pragma once

#include <span>

#include "api/operation.hpp"

// The attention area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::attention {

std::span<const Operation> operations();

} // namespace tarnwick::api::attention
