#pragma once

#include <chrono>
#include <memory>

#include "http/message.hpp"
#include "http/router.hpp"
#include "openapi/model.hpp"

// GET /openapi.json: the document of the JSON API, built once when the routes are assembled.
namespace tarnwick::api::server::openapi_route {

// Answers one request: a private copy of the document written as JSON ("application/json"), or
// the logged 500 when writing fails.
http::Response serve(const openapi::OpenApiDocument& document);

// Registers the document's route in the JSON API group (compression and the request time-out);
// the route writes the document and its gzip and brotli forms once, here, and answers every
// request with those bytes for the life of the router.
void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<const openapi::OpenApiDocument> document);

} // namespace tarnwick::api::openapi_route
