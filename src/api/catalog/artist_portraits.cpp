#include "api/catalog/artist_portraits.hpp"

#include "api/auth/access.hpp"
#include "api/catalog/artist_enrichment.hpp"
#include "api/catalog/catalog_json.hpp"
#include "http/api_error.hpp"
#include "remote/enrichment/portrait_search.hpp"
#include "remote/enrichment/providers.hpp"
#include "json/query.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::catalog {

namespace {

constexpr json::Member candidates_members[] = {
    json::member("q", json::Kind::String),
};

util::Uuid portrait_artist_of(const http::Request& request) {
    // The route's path decoding has refused anything that is no UUID.
    auto id = util::Uuid::parse_any(request.param("artist_id").value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

// The installed provider set when it holds Deezer; 404 otherwise, whatever was searched before.
std::shared_ptr<remote::enrichment::MetadataProviders>
deezer_providers(const state::AppState& state) {
    auto providers = state.remote->metadata_providers->get();
    if (!remote::enrichment::deezer_configured(providers)) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return providers;
}

} // namespace

const json::RecordDecl candidates_query{"ArtistImageCandidatesQuery", candidates_members};

void to_json(std::string& out, const storage::rows::ArtistImageCandidate& candidate) {
    auto object = json::begin_object(out, candidate.fans ? 4 : 3);
    json::field_str(object, "artwork_hash", candidate.artwork_hash);
    json::field_i64(object, "deezer_id", candidate.deezer_id);
    if (candidate.fans) {
        json::field_i64(object, "fans", *candidate.fans);
    }
    json::field_str(object, "name", candidate.name);
    json::end_object(object);
}

http::Response list_artist_image_candidates(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = portrait_artist_of(request);
    const auto query = json::decode_query(candidates_query, request.query);
    const util::Uuid account = auth::caller(request).account_id;
    const auto providers = deezer_providers(state);
    const auto candidates = remote::enrichment::list_candidates(
        state, providers, account, artist_id, query[0].text, request.context.deadline);
    return http::json_response([&](std::string& out) {
        auto list = json::begin_array(out, candidates.size());
        for (const auto& candidate : candidates) {
            list.next();
            to_json(out, candidate);
        }
        json::end_array(list);
    });
}

http::Response put_artist_deezer_portrait(const state::AppState& state, http::Request& request) {
    const util::Uuid artist_id = portrait_artist_of(request);
    const auto& pick = request.body_as<json::DeezerPortraitPick>();
    const util::Uuid account = auth::caller(request).account_id;
    deezer_providers(state);
    remote::enrichment::pick_deezer_portrait(*state.db, account, artist_id, pick.deezer_id,
                                             request.context.deadline);
    // Read after the write lock is released; a failure here leaves the committed choice.
    const auto page = artist_detail(state, account, artist_id, request.context.deadline);
    return http::json_response(
        [&](std::string& out) { to_json(out, page.detail, &page.enrichment); });
}

} // namespace tarnwick::api::catalog
