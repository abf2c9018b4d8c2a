#pragma once

#include "http/message.hpp"

namespace tarnwick::http {

// The answer for every path no route claims while no web client is built in: paths reserved
// for the server's own routes get the JSON 404 "not_found", every other path the JSON 404
// "web_client_unavailable".
Response fallback_without_web_client(Request& request);

// Whether a path (leading slashes removed) belongs to the server's own routes.
bool reserved_path(std::string_view path_without_slashes);

} // namespace tarnwick::http
