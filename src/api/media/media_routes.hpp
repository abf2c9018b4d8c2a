#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "auth/credentials.hpp"
#include "core/error.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "media/file_answers.hpp"
#include "media/tickets.hpp"
#include "state/app_state.hpp"
#include "storage/sqlite.hpp"
#include "util/service_error.hpp"
#include "json/reader.hpp"

// The media routes: streams by bearer credential or media ticket, stream tickets, and covers.
// They take their credential themselves (the table registers them without an access level), so
// every refusal is a bodiless media answer, never the JSON error of the API.
namespace tarnwick::api::media {

// The caller of the request's bearer credential at the lowest level; every failure, a database
// failure included, is MediaError Unauthorized.
tarnwick::auth::Principal require_principal(const state::AppState& state,
                                            const http::Request& request);

// Runs a media handler: its MediaError becomes the bodiless answer.
template <class Body>
http::Response answer(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const tarnwick::media::MediaError& e) {
        return e.into_response();
    }
}

// Runs one answer on the I/O side. The failures it expects (a query the decoder refuses, a
// refusal of a service or of the media layer, a database or file failure) leave the request
// to its handler on a worker, which answers and logs them as it always does. Anything else is a
// fault of this code: it goes on to the application's own failure answer (logged, 500) instead
// of being hidden by a second try on a worker.
template <class Quick>
std::optional<http::Response> at_once_or_on_a_worker(Quick&& quick) {
    try {
        return std::forward<Quick>(quick)();
    } catch (const json::DecodeError&) {
    } catch (const util::ServiceError&) {
    } catch (const tarnwick::media::MediaError&) {
    } catch (const storage::Error&) {
    } catch (const core::IoError&) {
    }
    return std::nullopt;
}

[[noreturn]] void fail(tarnwick::media::MediaError::Kind kind);

// A path identifier the route's decoder already checked is a UUID; NotFound otherwise.
util::Uuid path_uuid(const http::Request& request, std::string_view name);

// The request's `range` text when it is visible ASCII (and tabs); otherwise it counts as absent.
std::optional<std::string_view> range_text(const http::Request& request);

// The ticket exactly as it stands in the URL after the route's prefix: no percent-decoding.
std::string_view ticket_in_path(const http::Request& request, std::string_view prefix);

// A fresh ticket of the kind for the account and the object, valid for the stream-ticket
// lifetime, answered as a `StreamTicketResponse` whose URL is the prefix and the ticket.
http::Response ticket_answer(const state::AppState& state, tarnwick::media::TicketKind kind,
                             const util::Uuid& account, const util::Uuid& id,
                             std::string_view prefix);

// The media routes from the media area's operations (operations.cpp): no compression, no
// time-out.
http::Router router(const state::AppState& state);

// The artwork route's query: the optional `size` of the answer.
extern const json::RecordDecl artwork_query;

http::Response create_stream_ticket(const state::AppState& state, http::Request& request);
http::Response stream_track(const state::AppState& state, http::Request& request);
http::Response stream_with_ticket(const state::AppState& state, http::Request& request);

// The stream routes' answers on the I/O side: the stored file itself (200 or 206), given only
// when the caller (a bearer verified, or the ticket opened) and the track's media source for
// the account were both verified since the last commit, the request asks for no transcode, and
// the file opens afresh by plain names with no link on its path, every name in the kernel's
// caches (`serve_stored_at_once`), with the range served. A download is answered when
// its name needs no read (not an upload). Anything else, every refusal included, gives nothing
// and the request goes to the handler above.
std::optional<http::Response> stream_track_at_once(const state::AppState& state,
                                                   http::Request& request);
std::optional<http::Response> stream_with_ticket_at_once(const state::AppState& state,
                                                         http::Request& request);

http::Response artwork(const state::AppState& state, http::Request& request);

// The artwork route's answer on the I/O side: given only when the bearer and the cover were both
// verified since the last commit and the stored file opens; nothing sends the request to
// `artwork`.
std::optional<http::Response> artwork_at_once(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::media
