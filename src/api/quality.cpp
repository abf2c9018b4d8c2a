#include "api/quality.hpp"

#include "api/access.hpp"
#include "http/api_error.hpp"
#include "quality/reads.hpp"

namespace tarnwick::quality_api {

http::Response request_quality_analysis(const services::AppState& state, http::Request& request) {
    const util::Uuid library = access::path_id(request, "library_id");
    const util::Uuid account = access::caller(request).account_id;
    if (!state.db || !state.services || !state.services->quality) {
        throw http::ApiErrorException(http::ApiError::Kind::ServiceUnavailable);
    }
    reads::request_quality_analysis(*state.db, *state.services->quality, account, library,
                                    request.context.deadline);
    return http::empty_response(202);
}

} // namespace tarnwick::quality_api
