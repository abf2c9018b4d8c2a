#include "api/libraries/library_admin.hpp"

#include "api/auth/access.hpp"
#include "api/libraries/library_admin_json.hpp"
#include "api/remembered_answer.hpp"
#include "catalog/libraries.hpp"
#include "http/api_error.hpp"
#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/pending_deletions.hpp"
#include "services/accounts/api_tokens.hpp"
#include "services/library/library_events.hpp"
#include "services/library/library_tree.hpp"
#include "storage/database.hpp"
#include "json/library_requests.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::libraries {

namespace purge = library::lifecycle;

namespace {

using http::ApiError;

constexpr std::int64_t default_page_limit = 100;
constexpr std::int64_t max_page_limit = 500;

using auth::admin_claim;

// A page of the library's missing tracks, purged or not, for its maintainers. The bounds are
// checked before anything is read.
http::Response missing_tracks(const state::AppState& state, http::Request& request, bool purged) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto query = json::PageQuery::from_query(request.query);
    const std::int64_t limit = query.limit.value_or(default_page_limit);
    const std::int64_t offset = query.offset.value_or(0);
    if (offset < 0 || limit < 1 || limit > max_page_limit) {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    const auto& principal = auth::caller(request);
    library::lifecycle::UnavailableTracks tracks;
    try {
        auto conn = state.db->acquire(request.context.deadline);
        purge::require_maintainer(*conn, library_id, principal.account_id, admin_claim(principal));
        tracks = library::lifecycle::list_missing_tracks(
            *conn, library_id, purged, purge::window_millis(state.services->purge_grace), limit,
            offset);
    } catch (const storage::Error& e) {
        throw http::ApiErrorException(http::log_database_failure(e.what()));
    }
    return http::json_response([&](std::string& out) { to_json(out, tracks); });
}

// The tracks a purge or a restore acts on: every one, or those listed (at least one); both or
// neither is refused.
purge::PurgeSelection selection_of(const json::PurgeRequest& body) {
    if (body.all) {
        if (body.track_ids) {
            throw http::ApiErrorException(ApiError::Kind::Validation);
        }
        return purge::PurgeSelection::all();
    }
    if (!body.track_ids || body.track_ids->empty()) {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    return purge::PurgeSelection::listed(*body.track_ids);
}

} // namespace

http::Response library_settings(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    std::optional<storage::rows::LibrarySettings> settings;
    try {
        services::accounts::require_admin(*state.db, auth::caller(request).account_id);
        settings = tarnwick::catalog::library_settings(*state.db, library_id);
    } catch (const storage::Error& e) {
        throw http::ApiErrorException(http::log_database_failure(e.what()));
    }
    if (!settings) {
        throw http::ApiErrorException(ApiError::Kind::NotFound);
    }
    return http::json_response([&](std::string& out) { to_json(out, *settings); });
}

http::Response update_library(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto& body = request.body_as<json::LibraryUpdate>();
    const auto level = body.renames_only() ? tarnwick::auth::AccessLevel::Write
                                           : tarnwick::auth::AccessLevel::Admin;
    const tarnwick::auth::Principal principal = auth::authenticate(state, request, level);
    const library::lifecycle::LibraryUpdate update{body.name, body.path, body.follow_links,
                                                   body.watch, body.accepts_uploads};
    const auto updated = library::lifecycle::edit_library(state, principal.account_id, library_id,
                                                          update, admin_claim(principal));
    return http::json_response([&](std::string& out) { to_json(out, updated); });
}

http::Response delete_library(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto& body = request.body_as<json::DeleteLibraryRequest>();
    const auto& principal = auth::caller(request);
    // A library of 100,000 tracks takes minutes: past a few seconds the rest goes to the pending
    // deletions' task, and the answer says where to follow it.
    const auto deleted = library::lifecycle::delete_library(
        state, principal.account_id, library_id, body.confirm, admin_claim(principal),
        library::lifecycle::answer_until(request.context.deadline));
    if (!deleted.under_way) {
        return http::json_response([&](std::string& out) { to_json(out, deleted); });
    }
    library::lifecycle::wake_pending_deletions();
    auto response = http::json_response([&](std::string& out) { to_json(out, deleted); }, 202);
    response.headers.set("location", "/api/v2/admin/deletions/" + library_id.to_string());
    return response;
}

http::Response library_events(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto query = json::AfterLimitQuery::from_query(request.query);
    const auto page = services::library::read_page(*state.db, auth::caller(request).account_id,
                                                   library_id, query.after.value_or(0),
                                                   query.limit.value_or(default_page_limit));
    return http::json_response([&](std::string& out) { to_json(out, page); });
}

http::Response library_events_ack(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto& body = request.body_as<json::LibraryEventAckRequest>();
    if (!services::library::acknowledge(*state.db, auth::caller(request).account_id, library_id,
                                        body.device_id, body.cursor, request.context.deadline)) {
        throw http::ApiErrorException(ApiError::Kind::Validation);
    }
    return http::empty_response(204);
}

namespace {

// A level's scope: the library, the folder's path and the window, as the query gives them.
std::string tree_scope(const http::Request& request) {
    const auto query = json::DiskTreeQuery::from_query(request.query);
    return std::string(request.param("library_id").value_or("")) + "\n" +
           std::to_string(query.offset.value_or(0)) + "\n" +
           std::to_string(query.limit.value_or(default_page_limit)) + "\n" +
           query.path.value_or("");
}

} // namespace

// A level of the disk tree is remembered as its answer while the tables it read stand.
http::Response library_tree(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto query = json::DiskTreeQuery::from_query(request.query);
    return remembered_answer(state, request, storage::VerifiedKind::DiskTree, tree_scope(request),
                             [&](std::string& out) {
                                 const auto listing = services::library::list_level(
                                     *state.db, auth::caller(request).account_id, library_id,
                                     query.path.value_or(""), query.offset.value_or(0),
                                     query.limit.value_or(default_page_limit));
                                 to_json(out, listing);
                             });
}

std::optional<http::Response> library_tree_at_once(const state::AppState& state,
                                                   http::Request& request) {
    return remembered_answer_at_once(state, request, storage::VerifiedKind::DiskTree,
                                     tree_scope(request));
}

http::Response unavailable_tracks(const state::AppState& state, http::Request& request) {
    return missing_tracks(state, request, false);
}

http::Response purged_tracks(const state::AppState& state, http::Request& request) {
    return missing_tracks(state, request, true);
}

http::Response purge_unavailable_tracks(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto selection = selection_of(request.body_as<json::PurgeRequest>());
    const auto& principal = auth::caller(request);
    const auto outcome = purge::purge_tracks(state, principal.account_id, admin_claim(principal),
                                             library_id, selection, state.services->purge_grace);
    return http::json_response([&](std::string& out) { to_json(out, outcome); });
}

http::Response restore_purged_tracks(const state::AppState& state, http::Request& request) {
    const auto library_id = auth::path_id(request, "library_id");
    const auto selection = selection_of(request.body_as<json::PurgeRequest>());
    const auto& principal = auth::caller(request);
    const RestoreOutcome outcome{purge::restore_tracks(state, principal.account_id,
                                                       admin_claim(principal), library_id,
                                                       selection, state.services->purge_grace)};
    return http::json_response([&](std::string& out) { to_json(out, outcome); });
}

} // namespace tarnwick::api::libraries
