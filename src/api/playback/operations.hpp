#pragma once

#include <span>

#include "api/operation.hpp"

// The playback area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::playback {

std::span<const Operation> operations();

} // namespace tarnwick::api::playback
