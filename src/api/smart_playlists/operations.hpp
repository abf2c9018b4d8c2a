#pragma once

#include <span>

#include "api/operation.hpp"

// The smart_playlists area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::smart_playlists {

std::span<const Operation> operations();

} // namespace tarnwick::api::smart_playlists
