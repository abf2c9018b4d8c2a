#pragma once

#include <span>

#include "api/operation.hpp"

// The playlists area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::playlists {

std::span<const Operation> operations();

} // namespace tarnwick::api::playlists
