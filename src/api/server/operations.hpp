#pragma once

#include <span>

#include "api/operation.hpp"

// The server area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::server {

std::span<const Operation> operations();

} // namespace tarnwick::api::server
