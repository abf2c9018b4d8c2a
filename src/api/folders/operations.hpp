#pragma once

#include <span>

#include "api/operation.hpp"

// The folders area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::folders {

std::span<const Operation> operations();

} // namespace tarnwick::api::folders
