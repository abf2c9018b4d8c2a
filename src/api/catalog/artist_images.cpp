#include "api/catalog/artist_images.hpp"

#include "api/auth/access.hpp"
#include "api/catalog/artist_enrichment.hpp"
#include "api/catalog/catalog_json.hpp"
#include "http/api_error.hpp"
#include "services/artwork/artist_images.hpp"

namespace tarnwick::api::catalog {

namespace {

using services::artwork::ImageKind;

util::Uuid artist_of(const http::Request& request) {
    // The route's path decoding has refused anything that is no UUID.
    auto id = util::Uuid::parse_any(request.param("artist_id").value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

// The kind is compared byte for byte, after the caller was authenticated.
ImageKind kind_of(const http::Request& request) {
    auto kind = services::artwork::kind_from_text(request.param("kind").value_or(""));
    if (!kind) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *kind;
}

} // namespace

http::Response put_artist_image(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = artist_of(request);
    const util::Uuid account = auth::caller(request).account_id;
    const ImageKind kind = kind_of(request);
    services::artwork::upload_image(*state.db, state.artwork_dir, account, artist_id, kind,
                                    std::move(request.body), request.context.deadline);
    // Read after the write lock is released; a failure here leaves the committed choice.
    const auto page = artist_detail(state, account, artist_id, request.context.deadline);
    return http::json_response(
        [&](std::string& out) { to_json(out, page.detail, &page.enrichment); });
}

http::Response delete_artist_image(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = artist_of(request);
    const util::Uuid account = auth::caller(request).account_id;
    const ImageKind kind = kind_of(request);
    services::artwork::remove_image(*state.db, account, artist_id, kind, request.context.deadline);
    return http::Response(204);
}

} // namespace tarnwick::api::catalog
