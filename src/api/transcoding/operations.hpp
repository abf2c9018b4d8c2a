#pragma once

#include <span>

#include "api/operation.hpp"

// The transcoding area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::transcoding {

std::span<const Operation> operations();

} // namespace tarnwick::api::transcoding
