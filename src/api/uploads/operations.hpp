#pragma once

#include <span>

#include "api/operation.hpp"

// The uploads area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::uploads {

std::span<const Operation> operations();

} // namespace tarnwick::api::uploads
