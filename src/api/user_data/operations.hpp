#pragma once

#include <span>

#include "api/operation.hpp"

// The user_data area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::user_data {

std::span<const Operation> operations();

} // namespace tarnwick::api::user_data
