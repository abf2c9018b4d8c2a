#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "http/router.hpp"
#include "openapi/model.hpp"
#include "state/app_state.hpp"

// One operation of the JSON API, written once: the router's route, the operation of the
// OpenAPI document and the route's name all come from its descriptor. Each area lists its
// operations in `<area>/operations.cpp`, filled with designated initialisers in the order of
// the fields below (any field left out takes its default):
//
//     {.method = "GET",
//      .path = "/api/v2/albums/{album_id}",
//      .id = "get_album",
//      .tag = "catalog",
//      .access = Access::Read,
//      .handler = browse::get_album,
//      .params = {{"album_id"}},
//      .openapi = openapi::get_album_path_item},
namespace tarnwick::api {

struct RouteContext;

using Access = http::AccessLevel;
using Handler = http::Response (*)(const state::AppState&, http::Request&);
// What a handler can answer on the I/O side, or nothing for a worker (`RouteOptions::quick`);
// the same shape judges a body from the head before a byte of it is read (`admit`).
using QuickAnswer = std::optional<http::Response> (*)(const state::AppState&, http::Request&);
// The readiness probes read the route context (its database check) rather than the state.
using ProbeHandler = http::Response (*)(const RouteContext&, http::Request&);
using BodyDecoder = void (*)(http::Request&);

// Where a route's body waits for its handler: in memory, in a file of the spool folder (for a
// large body the handler writes to disk anyway), or nowhere (a route that reads none). A GET
// never reads a body.
enum class BodyIn : std::uint8_t { Memory, File, None };

// The decoder of a JSON body of type `Body`: the record is left on `Request::decoded_body`.
template <class Body>
void json_body(http::Request& request) {
    request.decoded_body = Body::from_body(request.body);
}

// The quick answer of a handler that never blocks: the handler itself, on the I/O side.
template <Handler handler>
std::optional<http::Response> never_blocks(const state::AppState& state, http::Request& request) {
    return handler(state, request);
}

// The body limits of the JSON API routes whose bodies may be larger than the default 16,384
// bytes, each named after its route (libraries/{library_id}/placements,
// tracks/{track_id}/lyrics/{format}, artists/{artist_id}/image/{kind}, playlists/import, queue).
// The upload offer and chunk limits are the state's settings.
inline constexpr std::uint64_t placements_body_limit = 25024;
inline constexpr std::uint64_t lyrics_body_limit = 1048576;
inline constexpr std::uint64_t artist_image_body_limit = 10485760;
inline constexpr std::uint64_t playlist_import_body_limit = 5124096;
inline constexpr std::uint64_t queue_body_limit = 644096;

struct Operation {
    std::string_view method{}; // "GET", "POST", "PUT", "PATCH" or "DELETE"
    std::string_view path{};   // the route's pattern, also the document's path
    // The document's operation id; the route's name is "<area>::<id>".
    std::string_view id{};
    std::string_view tag{}; // the document's tag of the operation
    Access access = Access::None;
    Handler handler = nullptr; // on a worker, or `probe` in its place
    QuickAnswer quick = nullptr;
    ProbeHandler probe = nullptr;
    // The typed `{param}` segments, each a UUID unless it names another kind.
    std::vector<http::PathParam> params{};
    const json::RecordDecl* query = nullptr;
    BodyDecoder body = nullptr; // `json_body<json::LoginRequest>` for a JSON body
    BodyIn body_in = BodyIn::Memory;
    // The route's own body limit, in place of the application's default; or the state's
    // setting that holds it.
    std::optional<std::uint64_t> body_limit{};
    std::uint64_t state::AppState::*body_limit_setting = nullptr;
    QuickAnswer admit = nullptr;
    // The route's own time-out, in place of its group's.
    std::optional<std::chrono::milliseconds> timeout{};
    bool on_io_thread = false; // the handler never blocks: it runs on the I/O side
    // A second pattern the same route answers, absent from the document.
    std::string_view also_at{};
    openapi::OpenApiOperation (*openapi)() = nullptr;
};

// The layers an area's routes share: the JSON API's are compressed and timed by the request
// time-out; the media routes neither.
struct Layers {
    bool compress = true;
    std::optional<std::chrono::milliseconds> timeout{};
};

// Registers each operation as a route named "<area>::<id>", its handler bound to the context.
// Throws std::logic_error for an operation without a handler or with both a handler and a
// probe.
void add_operations(http::Router& router, std::string_view area,
                    std::span<const Operation> operations, const RouteContext& ctx,
                    const Layers& layers);

} // namespace tarnwick::api
