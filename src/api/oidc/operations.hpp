#pragma once

#include <span>

#include "api/operation.hpp"

// The oidc area's operations, one descriptor each (operations.cpp beside this file).
namespace tarnwick::api::oidc {

std::span<const Operation> operations();

} // namespace tarnwick::api::oidc
