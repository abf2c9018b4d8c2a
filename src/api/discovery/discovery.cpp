#include "api/discovery/discovery.hpp"

#include <string>

#include "api/auth/access.hpp"
#include "api/catalog/catalog_json.hpp"
#include "api/discovery/discovery_json.hpp"
#include "http/api_error.hpp"
#include "remote/enrichment/similar_songs.hpp"
#include "services/discovery/mixes.hpp"
#include "services/statistics/statistics.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::discovery {

http::Response list_mixes(const state::AppState& state, http::Request& request) {
    const auto query = json::MixQuery::from_query(request.query);
    const auto& caller = auth::caller(request);
    const services::discovery::MixOptions options = services::discovery::into_options(query);
    const auto listed =
        services::discovery::list_mixes(*state.db, caller.account_id, options, util::now_millis());
    return http::json_response([&](std::string& out) {
        json::write_record_list(out, listed, [](std::string& buffer, const auto& summary) {
            to_json(buffer, summary);
        });
    });
}

http::Response get_mix(const state::AppState& state, http::Request& request) {
    const auto query = json::MixQuery::from_query(request.query);
    const auto& caller = auth::caller(request);
    const services::discovery::MixOptions options = services::discovery::into_options(query);
    const std::string mix_id(request.param("mix_id").value_or(""));
    const auto mix = services::discovery::load_mix(*state.db, caller.account_id, mix_id, options,
                                                   util::now_millis());
    return http::json_response([&](std::string& out) { to_json(out, mix); });
}

http::Response list_similar_songs(const state::AppState& state, http::Request& request) {
    const util::Uuid seed = auth::path_id(request, "id");
    const auto query = json::SimilarSongsQuery::from_query(request.query);
    const auto& caller = auth::caller(request);
    const std::int64_t count = query.limit.value_or(50);
    // The selection takes an unsigned count: a negative one is refused here, like one above 500
    // there, before anything is looked up.
    if (count < 0) {
        throw util::ServiceError::invalid();
    }
    const auto songs = remote::enrichment::similar_songs(state, caller.account_id, seed,
                                                         static_cast<std::uint64_t>(count));
    return http::json_response([&](std::string& out) { catalog::list_to_json(out, songs); });
}

http::Response get_listening_stats(const state::AppState& state, http::Request& request) {
    const auto query = json::StatsQuery::from_query(request.query);
    const auto& caller = auth::caller(request);
    const auto period = services::statistics::stats_period_from(query.period.value_or("30d"));
    const std::int32_t offset = query.utc_offset_minutes.value_or(0);
    const std::int64_t limit = query.limit.value_or(10);
    if (!period || offset < -840 || offset > 840 || limit < 1 || limit > 50) {
        throw util::ServiceError::invalid();
    }
    const auto stats = services::statistics::listening_stats(*state.db, caller.account_id, *period,
                                                             offset, limit, util::now_millis());
    return http::json_response([&](std::string& out) { to_json(out, stats); });
}

} // namespace tarnwick::api::discovery
