#include "api/uploads/uploads.hpp"

#include <algorithm>
#include <charconv>

#include "api/auth/access.hpp"
#include "api/libraries/library_json.hpp"
#include "http/api_error.hpp"
#include "library/uploads/uploads_negotiate.hpp"
#include "library/uploads/uploads_transfer.hpp"
#include "json/query.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::uploads {

namespace {

http::Response state_answer(const storage::rows::UploadSessionState& session) {
    return http::json_response([&](std::string& out) { libraries::to_json(out, session); });
}

// The chunk index the route's decoding already checked is a signed 64-bit integer.
std::int64_t chunk_index(const http::Request& request) {
    json::Member member;
    member.name = "index";
    member.kind = json::Kind::I64;
    json::Value value;
    if (json::convert_text(member, request.param("index").value_or(""), value)) {
        throw http::ApiErrorException(http::ApiError::Kind::Validation);
    }
    return value.integer;
}

} // namespace

http::Response negotiate_uploads(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto& body = request.body_as<json::NegotiateUploadsRequest>();
    const auto verdicts = library::uploads::negotiate(
        state, auth::caller(request).account_id, library_id, body.offers, request.context.deadline);
    return http::json_response([&](std::string& out) { libraries::to_json(out, verdicts); });
}

http::Response upload_session(const state::AppState& state, http::Request& request) {
    const auto session_id = auth::path_id(request, "session_id");
    return state_answer(library::uploads::session_state(state, auth::caller(request).account_id,
                                                        session_id, request.context.deadline));
}

std::optional<http::Response> admit_chunk(const state::AppState& state, http::Request& request) {
    const auto session_id = auth::path_id(request, "session_id");
    const auto index = chunk_index(request);
    const auto admission = library::uploads::chunk_admission(
        state, auth::caller(request).account_id, session_id, index, request.context.deadline);
    if (const auto length = request.headers.get("content-length")) {
        std::uint64_t announced = 0;
        const auto* end = length->data() + length->size();
        if (std::from_chars(length->data(), end, announced).ptr != end ||
            announced > admission.bytes || (admission.exact && announced != admission.bytes)) {
            throw util::ServiceError::invalid(); // never the chunk's length: refused unread
        }
    }
    request.body_limit = std::min(request.body_limit, admission.bytes);
    return std::nullopt;
}

http::Response upload_chunk(const state::AppState& state, http::Request& request) {
    const auto session_id = auth::path_id(request, "session_id");
    const auto index = chunk_index(request);
    return state_answer(
        library::uploads::write_chunk(state, auth::caller(request).account_id, session_id, index,
                                      http::body_content(request), request.context.deadline));
}

http::Response commit_upload(const state::AppState& state, http::Request& request) {
    const auto session_id = auth::path_id(request, "session_id");
    const auto& caller = auth::caller(request);
    const auto device = auth::device_id(state, request, caller.account_id);
    const auto committed = library::uploads::commit(state, caller.account_id, session_id, device,
                                                    request.context.deadline);
    return http::json_response([&](std::string& out) { libraries::to_json(out, committed); }, 201);
}

} // namespace tarnwick::api::uploads
