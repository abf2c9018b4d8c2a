#pragma once

#include <span>

#include "api/operation.hpp"

// The accounts area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::accounts {

std::span<const Operation> operations();

} // namespace tarnwick::api::accounts
