#pragma once

#include <span>

#include "api/operation.hpp"

// The media area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::media {

std::span<const Operation> operations();

} // namespace tarnwick::api::media
