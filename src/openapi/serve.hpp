#pragma once

#include <functional>
#include <string>

#include "openapi/model.hpp"

// GET /openapi.json, apart from the HTTP types: the route keeps one finished document and every
// request writes a private copy of it.
namespace tarnwick::openapi {

struct ServedDocument {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Copies the document, writes the copy and answers 200 with "application/json"; when writing
// fails, logs "OpenAPI serialization failed" at ERROR and answers 500 in plain text.
ServedDocument serve_document(const OpenApiDocument& document);

// The answer for the bytes `write` returns, or for the failure it throws.
ServedDocument answer_written(const std::function<std::string()>& write);

} // namespace tarnwick::openapi
