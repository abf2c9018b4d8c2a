#include "api/quality/quality.hpp"

#include "api/auth/access.hpp"
#include "api/libraries/library_json.hpp"
#include "http/api_error.hpp"
#include "http/etag_match.hpp"
#include "quality/reads.hpp"
#include "quality/verdicts.hpp"
#include "json/quality_requests.hpp"

#include <algorithm>

namespace tarnwick::api::quality {

namespace {

void require_services(const state::AppState& state) {
    if (!state.db || !state.services || !state.services->quality) {
        throw http::ApiErrorException(http::ApiError::Kind::ServiceUnavailable);
    }
}

} // namespace

http::Response request_quality_analysis(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const util::Uuid account = auth::caller(request).account_id;
    require_services(state);
    tarnwick::quality::request_quality_analysis(*state.db, *state.services->quality, account,
                                                library, request.context.deadline);
    return http::empty_response(202);
}

http::Response quality_summary(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const util::Uuid account = auth::caller(request).account_id;
    require_services(state);
    const storage::rows::QualitySummary summary =
        tarnwick::quality::quality_summary(state, account, library);
    return http::json_response([&](std::string& out) { libraries::to_json(out, summary); });
}

http::Response quality_tracks(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const auto query = json::QualityTracksQuery::from_query(request.query);
    const util::Uuid account = auth::caller(request).account_id;
    std::optional<storage::rows::QualityVerdict> verdict;
    if (query.verdict && !query.verdict->empty()) {
        verdict = tarnwick::quality::parse_verdict(*query.verdict);
        if (!verdict) {
            throw http::ApiErrorException(http::ApiError::Kind::Validation);
        }
    }
    std::optional<std::string> codec;
    if (query.codec && !query.codec->empty()) {
        codec = query.codec;
    }
    const auto page = tarnwick::quality::quality_tracks(*state.db, account, library, verdict, codec,
                                                        query.offset, query.limit);
    return http::json_response([&](std::string& out) { libraries::to_json(out, page); });
}

http::Response track_quality(const state::AppState& state, http::Request& request) {
    const util::Uuid track = auth::path_id(request, "track_id");
    const util::Uuid account = auth::caller(request).account_id;
    const storage::rows::TrackQualityDetail detail =
        tarnwick::quality::track_quality(*state.db, account, track);
    return http::json_response([&](std::string& out) { libraries::to_json(out, detail); });
}

http::Response track_spectrogram(const state::AppState& state, http::Request& request) {
    const util::Uuid track = auth::path_id(request, "track_id");
    const util::Uuid account = auth::caller(request).account_id;
    require_services(state);
    // The first If-None-Match only; a value with bytes outside visible ASCII and tab counts as
    // none.
    const auto if_none_match = http::if_none_match(request.headers);
    tarnwick::quality::SpectrogramAnswer answer;
    try {
        answer = tarnwick::quality::track_spectrogram(state, account, track, if_none_match,
                                                      request.context.deadline);
    } catch (const util::ServiceError& error) {
        if (error.kind() != util::ServiceError::Kind::Busy) {
            throw;
        }
        auto response = http::ApiError(http::ApiError::Kind::TooManyRequests).into_response();
        response.headers.set("retry-after", "2");
        return response;
    }
    http::Response response(answer.picture ? 200 : 304);
    if (answer.picture) {
        response.headers.set("content-type", answer.picture->content_type);
        response.body = std::move(answer.picture->bytes);
    }
    response.headers.set("cache-control", "private, no-cache");
    response.headers.set("etag", answer.etag);
    return response;
}

} // namespace tarnwick::api::quality
