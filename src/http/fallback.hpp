#pragma once

#include "http/message.hpp"

namespace tarnwick::http {

// The fallback of a server without a web client (tools and tests): reserved paths get the JSON
// 404 "not_found", every other path the JSON 404 "web_client_unavailable", each with the page
// headers of the web client fallback.
Response fallback_without_web_client(Request& request);

} // namespace tarnwick::http
