#pragma once

#include <span>

#include "api/operation.hpp"

// The tracks area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::tracks {

std::span<const Operation> operations();

} // namespace tarnwick::api::tracks
