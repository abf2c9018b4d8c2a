#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace tarnwick::api::server {

// Runs the readiness statement ("SELECT 1" on the pool); on failure fills `error` with the
// error's text and returns false.
using DatabasePing = std::function<bool(std::string& error)>;

// The address of this version's published source: the repository at the tag "v<version>".
std::string source_address();

// GET /health: 200 {"status":"ok","version":...,"schema":2,"source":...}; touches nothing.
http::Response health();
// GET /ready: 200 {"status":"ready","database":"ok"} or 503 with both "unavailable".
http::Response ready(const DatabasePing& ping);

// The `ReadyResponse` body with the given status.
http::Response ready_response(int status, std::string_view status_text,
                              std::string_view database_text);

} // namespace tarnwick::api::server
