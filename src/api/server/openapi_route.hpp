#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/message.hpp"
#include "http/router.hpp"
#include "openapi/model.hpp"

// GET /openapi.json: the document of the JSON API, built at its first request.
namespace tarnwick::api::server {

// Answers one request: a private copy of the document written as JSON ("application/json"), or
// the logged 500 when writing fails.
http::Response serve(const openapi::OpenApiDocument& document);

// The document's written bytes and their gzip and brotli forms, made from `make()` once, at the
// first request of the document or of the reference page (a server start nobody asks for the
// document builds none), and shared by those routes for their life.
class LazyDocument {
public:
    explicit LazyDocument(std::function<openapi::OpenApiDocument()> make);
    ~LazyDocument();
    LazyDocument(const LazyDocument&) = delete;
    LazyDocument& operator=(const LazyDocument&) = delete;

    struct Prepared;
    // Made at the first call (on a worker: it takes tens of milliseconds), then kept.
    const Prepared& get();
    // The kept bytes, or nothing yet; never blocks (for the I/O side).
    const Prepared* ready() const;
    // The written document for the reference page; throws std::runtime_error when it was not
    // written (the document's route then answers its logged 500).
    std::string text();

private:
    std::function<openapi::OpenApiDocument()> make_;
    std::mutex mutex_;
    std::shared_ptr<const Prepared> prepared_;
    std::atomic<const Prepared*> ready_{nullptr};
};

// Registers the document's route in the JSON API group (compression and the request time-out);
// the route answers every request with the bytes `document` keeps for the life of the router:
// the first on a worker, which makes them, the rest from the I/O side.
void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<LazyDocument> document);

// The same for a document already built.
void add(http::Router& router, std::chrono::milliseconds request_timeout,
         std::shared_ptr<const openapi::OpenApiDocument> document);

} // namespace tarnwick::api::server
