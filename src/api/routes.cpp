#include "api/routes.hpp"

#include "api/accounts/admin_users.hpp"
#include "api/accounts/own_account.hpp"
#include "api/accounts/subsonic_credential.hpp"
#include "api/attention/attention.hpp"
#include "api/auth/access.hpp"
#include "api/auth/auth.hpp"
#include "api/auth/setup.hpp"
#include "api/auth/tokens.hpp"
#include "api/catalog/artist_images.hpp"
#include "api/catalog/artist_portraits.hpp"
#include "api/catalog/browse.hpp"
#include "api/discovery/discovery.hpp"
#include "api/folders/folders.hpp"
#include "api/libraries/libraries.hpp"
#include "api/libraries/library_admin.hpp"
#include "api/libraries/library_members.hpp"
#include "api/libraries/scans.hpp"
#include "api/media/media_routes.hpp"
#include "api/oidc/oauth.hpp"
#include "api/oidc/oidc.hpp"
#include "api/oidc/oidc_links.hpp"
#include "api/playback/playback.hpp"
#include "api/playlists/playlist_moves.hpp"
#include "api/playlists/playlists.hpp"
#include "api/podcasts/podcasts.hpp"
#include "api/podcasts/radio.hpp"
#include "api/quality/quality.hpp"
#include "api/scrobbling/scrobbling.hpp"
#include "api/server/openapi_route.hpp"
#include "api/server/server_update.hpp"
#include "api/shares/public_share.hpp"
#include "api/shares/shares.hpp"
#include "api/smart_playlists/smart_playlists.hpp"
#include "api/sync/sync.hpp"
#include "api/sync/sync_socket.hpp"
#include "api/tracks/lyrics.hpp"
#include "api/tracks/tracks.hpp"
#include "api/transcoding/transcoding_profiles.hpp"
#include "api/uploads/uploads.hpp"
#include "api/user_data/bookmarks.hpp"
#include "api/user_data/favorites.hpp"
#include "http/reference.hpp"
#include "http/webui.hpp"
#include "openapi/catalogue.hpp"
#include "openapi/serve.hpp"
#include "storage/database.hpp"
#include "subsonic/front.hpp"
#include "json/account_requests.hpp"
#include "json/attention_requests.hpp"
#include "json/folder_requests.hpp"
#include "json/library_requests.hpp"
#include "json/oidc_requests.hpp"
#include "json/playlist_requests.hpp"
#include "json/quality_requests.hpp"
#include "json/requests.hpp"
#include "json/scrobble_requests.hpp"
#include "json/server_requests.hpp"
#include "json/share_requests.hpp"
#include "json/smart_requests.hpp"
#include "json/transcoding_requests.hpp"
#include "json/user_data_requests.hpp"

namespace tarnwick::api {

using http::AccessLevel;
using http::Request;
using http::Response;
using http::RouteOptions;

RouteContext route_context(services::AppState state) {
    RouteContext ctx;
    ctx.database_ping = [db = state.db](std::string& error) {
        if (!db) {
            error = "no database";
            return false;
        }
        try {
            db->acquire()->exec("SELECT 1");
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    };
    ctx.state = std::move(state);
    return ctx;
}

FrontOptions front_options(const config::Config& config) {
    FrontOptions options;
    options.request_timeout = config.request_timeout.as_chrono();
    options.allowed_origins = config.allowed_origins;
    options.subsonic_enabled = config.subsonic_enabled;
    return options;
}

namespace {

// Where a route's body waits for its handler: in memory, or in a file of the spool folder for
// a large body the handler writes to disk anyway.
enum class BodyIn : bool { Memory, File };

// Registers one JSON API route with the group's layers and, when it has one, its own body
// limit. GET routes never read a body.
class ApiTable {
public:
    explicit ApiTable(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    void add(std::string_view method, std::string_view pattern, std::string name,
             AccessLevel access, http::Handler handler,
             std::optional<std::uint64_t> body_limit = std::nullopt, bool on_io_thread = false) {
        RouteOptions options = base(method, std::move(name), access);
        options.body_limit = body_limit;
        options.on_io_thread = on_io_thread;
        router_.add(method, pattern, std::move(handler), std::move(options));
    }

    // A route whose handler takes the state and the request, with what the application decodes
    // for it before the access check: typed path parameters, the query record, and the JSON
    // body of `Body`; and its own body limit when it has one.
    template <class Body = void>
    void route(std::string_view method, std::string_view pattern, std::string name,
               AccessLevel access,
               http::Response (*handler)(const services::AppState&, http::Request&),
               const services::AppState& state, std::vector<http::PathParam> path_params = {},
               const json::RecordDecl* query = nullptr,
               std::optional<std::uint64_t> body_limit = std::nullopt,
               std::optional<std::chrono::milliseconds> timeout = std::nullopt,
               BodyIn body_in = BodyIn::Memory,
               std::optional<http::Response> (*admit)(const services::AppState&,
                                                      http::Request&) = nullptr) {
        RouteOptions options = base(method, std::move(name), access);
        options.path_params = std::move(path_params);
        options.query = query;
        options.body_limit = body_limit;
        options.body_to_file = body_in == BodyIn::File;
        if (admit) {
            options.admit_body = [admit, state](Request& request) { return admit(state, request); };
        }
        if (timeout) {
            options.timeout = timeout; // the route's own, in place of the request time-out
        }
        if constexpr (!std::is_void_v<Body>) {
            options.json_body = true;
            options.decode_body = [](Request& request) {
                request.decoded_body = Body::from_body(request.body);
            };
        }
        router_.add(
            method, pattern, [handler, state](Request& request) { return handler(state, request); },
            std::move(options));
    }

    // A GET route that answers on the I/O side what `quick` can answer without blocking, for a
    // caller verified since the last commit; everything else on a worker, as `route` does.
    void route_with_quick(std::string_view pattern, std::string name, AccessLevel access,
                          http::Response (*handler)(const services::AppState&, http::Request&),
                          std::optional<http::Response> (*quick)(const services::AppState&,
                                                                 http::Request&),
                          const services::AppState& state, std::vector<http::PathParam> path_params,
                          const json::RecordDecl* query) {
        RouteOptions options = base("GET", std::move(name), access);
        options.path_params = std::move(path_params);
        options.query = query;
        options.quick = [quick, state](Request& request) { return quick(state, request); };
        router_.add(
            "GET", pattern, [handler, state](Request& request) { return handler(state, request); },
            std::move(options));
    }

    // A GET route whose handler never blocks: it answers on the I/O side when the caller's
    // credential was verified since the last commit, else on a worker after the usual check.
    void never_blocking(std::string_view pattern, std::string name, AccessLevel access,
                        http::Response (*handler)(const services::AppState&, http::Request&),
                        const services::AppState& state) {
        RouteOptions options = base("GET", std::move(name), access);
        options.quick = [handler, state](Request& request) -> std::optional<http::Response> {
            return handler(state, request);
        };
        router_.add(
            "GET", pattern, [handler, state](Request& request) { return handler(state, request); },
            std::move(options));
    }

    http::Router take() { return std::move(router_); }

private:
    RouteOptions base(std::string_view method, std::string name, AccessLevel access) const {
        RouteOptions options;
        options.access = access;
        options.reads_body = method != "GET";
        options.compress = true;
        options.timeout = timeout_;
        options.name = std::move(name);
        return options;
    }

    std::chrono::milliseconds timeout_;
    http::Router router_;
};

} // namespace

http::Router api_router(const RouteContext& ctx, std::chrono::milliseconds request_timeout) {
    ApiTable table(request_timeout);
    // Registration order follows the API's own order; each area adds its routes here.
    table.add(
        "GET", "/health", "probes::health", AccessLevel::None,
        [](Request&) { return server::probes::health(); }, std::nullopt, true);
    table.add("GET", "/ready", "probes::ready", AccessLevel::None,
              [ping = ctx.database_ping](Request&) { return server::probes::ready(ping); });

    const auto& state = ctx.state;
    const http::PathParam token_id{"token_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/setup", "setup::setup_status", AccessLevel::None,
                auth::setup::setup_status, state);
    table.route<json::SetupRequest>("POST", "/api/v2/setup", "setup::setup", AccessLevel::None,
                                    auth::setup::setup, state);
    table.route<json::LoginRequest>("POST", "/api/v2/auth/login", "auth::login", AccessLevel::None,
                                    auth::login, state);
    table.route<json::RefreshRequest>("POST", "/api/v2/auth/refresh", "auth::refresh",
                                      AccessLevel::None, auth::refresh, state);
    table.route("POST", "/api/v2/auth/logout", "auth::logout", AccessLevel::None, auth::logout,
                state);
    table.route<json::LoginRequest>("POST", "/api/v2/web/auth/login", "auth::web_login",
                                    AccessLevel::None, auth::web_login, state);
    table.route("POST", "/api/v2/web/auth/refresh", "auth::web_refresh", AccessLevel::None,
                auth::web_refresh, state);
    table.route("POST", "/api/v2/web/auth/logout", "auth::web_logout", AccessLevel::None,
                auth::web_logout, state);
    // Sign-in through the identity provider; each route decides its caller's standing itself.
    table.add(
        "GET", "/api/v2/web/auth/methods", "oidc::sign_in_methods", AccessLevel::None,
        [state](Request& request) { return oidc::oidc_api::sign_in_methods(state, request); },
        std::nullopt, true);
    table.route<json::OidcStartRequest>("POST", "/api/v2/web/auth/oidc/start", "oidc::oidc_start",
                                        AccessLevel::None, oidc::oidc_api::oidc_start, state);
    table.route<json::OidcCompleteRequest>("POST", "/api/v2/web/auth/oidc/complete",
                                           "oidc::oidc_complete", AccessLevel::None,
                                           oidc::oidc_api::oidc_complete, state);
    // Own link and its removal answer 404 without a provider before anyone is authenticated,
    // so they authenticate themselves.
    table.route("GET", "/api/v2/account/oidc", "oidc_links::own_oidc_link", AccessLevel::None,
                oidc::oidc_links::own_oidc_link, state);
    table.route<json::OidcUnlinkRequest>("DELETE", "/api/v2/account/oidc",
                                         "oidc_links::unlink_own_oidc", AccessLevel::None,
                                         oidc::oidc_links::unlink_own_oidc, state);
    // A person's own password and other sessions.
    table.route<json::ChangePasswordRequest>("PUT", "/api/v2/account/password",
                                             "own_account::change_own_password", AccessLevel::Write,
                                             accounts::own_account::change_own_password, state);
    table.route("DELETE", "/api/v2/account/sessions", "own_account::end_other_sessions",
                AccessLevel::Write, accounts::own_account::end_other_sessions, state);
    table.route("POST", "/api/v2/admin/users/{username}/oidc/invitation",
                "oidc_links::issue_oidc_invitation", AccessLevel::Admin,
                oidc::oidc_links::issue_oidc_invitation, state);
    table.route<json::OidcSubjectRequest>("PUT", "/api/v2/admin/users/{username}/oidc",
                                          "oidc_links::link_oidc_subject", AccessLevel::Admin,
                                          oidc::oidc_links::link_oidc_subject, state);
    table.route("DELETE", "/api/v2/admin/users/{username}/oidc", "oidc_links::unlink_oidc",
                AccessLevel::Admin, oidc::oidc_links::unlink_oidc, state);
    table.route<json::AuthorizeRequest>("POST", "/api/v2/oauth/authorize", "oauth::oauth_authorize",
                                        AccessLevel::Write, oidc::oauth_api::oauth_authorize,
                                        state);
    table.route<json::TokenRequest>("POST", "/api/v2/oauth/token", "oauth::oauth_token",
                                    AccessLevel::None, oidc::oauth_api::oauth_token, state);

    table.route("GET", "/api/v2/api-tokens", "tokens::list_own_api_tokens", AccessLevel::Read,
                auth::tokens::list_own_api_tokens, state);
    table.route<json::CreateApiTokenRequest>("POST", "/api/v2/api-tokens",
                                             "tokens::create_own_api_token", AccessLevel::Write,
                                             auth::tokens::create_own_api_token, state);
    table.route("DELETE", "/api/v2/api-tokens/{token_id}", "tokens::revoke_own_api_token",
                AccessLevel::Write, auth::tokens::revoke_own_api_token, state, {token_id});

    const http::PathParam album_id{"album_id", json::Kind::Uuid};
    const http::PathParam artist_id{"artist_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/albums", "catalog::list_albums", AccessLevel::Read,
                catalog::browse::list_albums, state, {}, &catalog::browse::queries::album_list);
    table.route("GET", "/api/v2/albums/{album_id}", "catalog::get_album", AccessLevel::Read,
                catalog::browse::get_album, state, {album_id});
    table.route("GET", "/api/v2/genres", "catalog::list_genres", AccessLevel::Read,
                catalog::browse::list_genres, state, {}, &catalog::browse::queries::genre_list);
    table.route("GET", "/api/v2/artists", "catalog::list_artists", AccessLevel::Read,
                catalog::browse::list_artists, state, {}, &catalog::browse::queries::artist_list);
    table.route("GET", "/api/v2/artists/{artist_id}", "catalog::get_artist", AccessLevel::Read,
                catalog::browse::get_artist, state, {artist_id});
    table.route("GET", "/api/v2/artists/{artist_id}/albums", "catalog::list_artist_albums",
                AccessLevel::Read, catalog::browse::list_artist_albums, state, {artist_id});
    table.route("GET", "/api/v2/artists/{artist_id}/top-songs", "catalog::list_artist_top_songs",
                AccessLevel::Read, catalog::browse::list_artist_top_songs, state, {artist_id},
                &catalog::browse::queries::top_songs);
    table.route("GET", "/api/v2/songs", "catalog::list_songs", AccessLevel::Read,
                catalog::browse::list_songs, state, {}, &catalog::browse::queries::album_list);
    table.route("GET", "/api/v2/songs/random", "catalog::list_random_songs", AccessLevel::Read,
                catalog::browse::list_random_songs, state, {},
                &catalog::browse::queries::random_songs);
    table.route("GET", "/api/v2/songs/by-genre", "catalog::list_songs_by_genre", AccessLevel::Read,
                catalog::browse::list_songs_by_genre, state, {},
                &catalog::browse::queries::genre_songs);
    table.route("GET", "/api/v2/search", "catalog::search_catalog", AccessLevel::Read,
                catalog::browse::search_catalog, state, {}, &catalog::browse::queries::search);
    table.route("PUT", "/api/v2/artists/{artist_id}/image/{kind}", "catalog::put_artist_image",
                AccessLevel::Write, catalog::artist_image_routes::put_artist_image, state,
                {artist_id}, nullptr, body_limits::artist_image);
    table.route("DELETE", "/api/v2/artists/{artist_id}/image/{kind}",
                "catalog::delete_artist_image", AccessLevel::Write,
                catalog::artist_image_routes::delete_artist_image, state, {artist_id}, nullptr,
                body_limits::artist_image);
    // A portrait search may fetch for five minutes: the route waits a little longer.
    table.route("GET", "/api/v2/artists/{artist_id}/image/candidates",
                "catalog::list_artist_image_candidates", AccessLevel::Write,
                catalog::artist_portrait_routes::list_artist_image_candidates, state, {artist_id},
                &catalog::artist_portrait_routes::candidates_query, std::nullopt,
                std::chrono::milliseconds(330000));
    table.route<json::DeezerPortraitPick>(
        "PUT", "/api/v2/artists/{artist_id}/image/portrait/deezer",
        "catalog::put_artist_deezer_portrait", AccessLevel::Write,
        catalog::artist_portrait_routes::put_artist_deezer_portrait, state, {artist_id});
    const http::PathParam track_id{"track_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/tracks/{track_id}", "tracks::get_track", AccessLevel::Read,
                tracks::tracks_api::get_track, state, {track_id});
    table.route<json::TrackMetadataPatch>("PATCH", "/api/v2/tracks/{track_id}",
                                          "tracks::update_track", AccessLevel::Write,
                                          tracks::tracks_api::update_track, state, {track_id});
    table.route("GET", "/api/v2/tracks/{track_id}/overrides", "tracks::get_track_overrides",
                AccessLevel::Read, tracks::tracks_api::get_track_overrides, state, {track_id});
    table.route("GET", "/api/v2/tracks/{track_id}/lyrics", "tracks::get_track_lyrics",
                AccessLevel::Read, tracks::lyrics_api::get_track_lyrics, state, {track_id});
    table.route("GET", "/api/v2/tracks/{track_id}/lyrics/file", "tracks::get_track_lyrics_file",
                AccessLevel::Read, tracks::lyrics_api::get_track_lyrics_file, state, {track_id},
                &tracks::lyrics_api::file_query);
    table.route("PUT", "/api/v2/tracks/{track_id}/lyrics/{format}", "tracks::put_track_lyrics",
                AccessLevel::Write, tracks::lyrics_api::put_track_lyrics, state, {track_id},
                nullptr, body_limits::lyrics);
    table.route("DELETE", "/api/v2/tracks/{track_id}/lyrics/{format}",
                "tracks::delete_track_lyrics", AccessLevel::Write,
                tracks::lyrics_api::delete_track_lyrics, state, {track_id}, nullptr,
                body_limits::lyrics);

    table.route("GET", "/api/v2/admin/users/{username}/tokens", "tokens::list_api_tokens",
                AccessLevel::Admin, auth::tokens::list_api_tokens, state);
    table.route<json::CreateApiTokenRequest>("POST", "/api/v2/admin/users/{username}/tokens",
                                             "tokens::create_api_token", AccessLevel::Admin,
                                             auth::tokens::create_api_token, state);
    table.route("DELETE", "/api/v2/admin/users/{username}/tokens/{token_id}",
                "tokens::revoke_api_token", AccessLevel::Admin, auth::tokens::revoke_api_token,
                state, {token_id});

    table.route("GET", "/api/v2/admin/users", "users::list_users", AccessLevel::Admin,
                accounts::users::list_users, state);
    table.route<json::CreateUserRequest>("POST", "/api/v2/admin/users", "users::create_user",
                                         AccessLevel::Admin, accounts::users::create_user, state);
    table.route<json::UpdateUserRequest>("PATCH", "/api/v2/admin/users/{username}",
                                         "users::update_user", AccessLevel::Admin,
                                         accounts::users::update_user, state);
    table.route("DELETE", "/api/v2/admin/users/{username}", "users::delete_user",
                AccessLevel::Admin, accounts::users::delete_user, state);
    const http::PathParam deletion_id{"deletion_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/admin/deletions/{deletion_id}", "users::get_deletion",
                AccessLevel::Admin, accounts::users::get_deletion, state, {deletion_id});
    table.route("GET", "/api/v2/subsonic-credential",
                "subsonic_credential_api::own_subsonic_credential", AccessLevel::Read,
                accounts::subsonic_credential_api::own_subsonic_credential, state);
    table.route<json::SetSubsonicCredentialRequest>(
        "PUT", "/api/v2/subsonic-credential",
        "subsonic_credential_api::rotate_own_subsonic_credential", AccessLevel::Write,
        accounts::subsonic_credential_api::rotate_own_subsonic_credential, state);
    table.route("DELETE", "/api/v2/subsonic-credential",
                "subsonic_credential_api::revoke_own_subsonic_credential", AccessLevel::Write,
                accounts::subsonic_credential_api::revoke_own_subsonic_credential, state);
    table.route<json::SetSubsonicCredentialRequest>(
        "PUT", "/api/v2/admin/users/{username}/subsonic-credential",
        "subsonic_credential_api::set_subsonic_credential", AccessLevel::Admin,
        accounts::subsonic_credential_api::set_subsonic_credential, state);
    table.route("DELETE", "/api/v2/admin/users/{username}/subsonic-credential",
                "subsonic_credential_api::revoke_subsonic_credential", AccessLevel::Admin,
                accounts::subsonic_credential_api::revoke_subsonic_credential, state);

    const http::PathParam library_id{"library_id", json::Kind::Uuid};
    const http::PathParam scan_id{"scan_id", json::Kind::Uuid};
    table.route("POST", "/api/v2/libraries/{library_id}/scans", "scans::start_scan",
                AccessLevel::Write, libraries::scan_api::start_scan, state, {library_id},
                &json::ScanRequestQuery::declaration);
    table.route("GET", "/api/v2/libraries/{library_id}/scans", "scans::list_scans",
                AccessLevel::Read, libraries::scan_api::list_scans, state, {library_id},
                &json::PageQuery::declaration);
    table.route_with_quick("/api/v2/libraries/{library_id}/tracks", "tracks::list_tracks",
                           AccessLevel::Read, tracks::tracks_api::list_tracks,
                           tracks::tracks_api::list_tracks_at_once, state, {library_id},
                           &json::TrackListQuery::declaration);
    table.route("GET", "/api/v2/libraries", "libraries::list_libraries", AccessLevel::Read,
                libraries::library_api::list_libraries, state);
    table.route<json::CreateLibraryRequest>("POST", "/api/v2/libraries",
                                            "libraries::create_library", AccessLevel::Admin,
                                            libraries::library_api::create_library, state);
    table.route("GET", "/api/v2/libraries/{library_id}/settings", "libraries::library_settings",
                AccessLevel::Admin, libraries::library_admin::library_settings, state,
                {library_id});
    // The edit decides its level from its body, after the body decoded.
    table.route<json::LibraryUpdate>("PATCH", "/api/v2/libraries/{library_id}",
                                     "libraries::update_library", AccessLevel::None,
                                     libraries::library_admin::update_library, state, {library_id});
    table.route<json::DeleteLibraryRequest>(
        "DELETE", "/api/v2/libraries/{library_id}", "libraries::delete_library", AccessLevel::Admin,
        libraries::library_admin::delete_library, state, {library_id});
    table.route("GET", "/api/v2/libraries/{library_id}/events", "libraries::library_events",
                AccessLevel::Read, libraries::library_admin::library_events, state, {library_id},
                &json::AfterLimitQuery::declaration);
    table.route<json::LibraryEventAckRequest>(
        "PUT", "/api/v2/libraries/{library_id}/events/ack", "libraries::library_events_ack",
        AccessLevel::Write, libraries::library_admin::library_events_ack, state, {library_id});
    const http::PathParam session_id{"session_id", json::Kind::Uuid};
    const http::PathParam chunk_index{"index", json::Kind::I64};
    table.route<json::NegotiateUploadsRequest>(
        "POST", "/api/v2/libraries/{library_id}/uploads", "uploads::negotiate_uploads",
        AccessLevel::Write, uploads::uploads_api::negotiate_uploads, state, {library_id}, nullptr,
        body_limits::upload_offer(ctx));
    table.route("GET", "/api/v2/uploads/{session_id}", "uploads::upload_session",
                AccessLevel::Write, uploads::uploads_api::upload_session, state, {session_id});
    table.route("PUT", "/api/v2/uploads/{session_id}/chunks/{index}", "uploads::upload_chunk",
                AccessLevel::Write, uploads::uploads_api::upload_chunk, state,
                {session_id, chunk_index}, nullptr, body_limits::upload_chunk(ctx), std::nullopt,
                BodyIn::File, uploads::uploads_api::admit_chunk);
    table.route("POST", "/api/v2/uploads/{session_id}/commit", "uploads::commit_upload",
                AccessLevel::Write, uploads::uploads_api::commit_upload, state, {session_id});
    table.route_with_quick("/api/v2/libraries/{library_id}/tree", "libraries::library_tree",
                           AccessLevel::Read, libraries::library_admin::library_tree,
                           libraries::library_admin::library_tree_at_once, state, {library_id},
                           &json::DiskTreeQuery::declaration);
    table.route("GET", "/api/v2/libraries/{library_id}/unavailable-tracks",
                "libraries::unavailable_tracks", AccessLevel::Read,
                libraries::library_admin::unavailable_tracks, state, {library_id},
                &json::PageQuery::declaration);
    table.route<json::PurgeRequest>(
        "POST", "/api/v2/libraries/{library_id}/unavailable-tracks/purge",
        "libraries::purge_unavailable_tracks", AccessLevel::Write,
        libraries::library_admin::purge_unavailable_tracks, state, {library_id});
    table.route("GET", "/api/v2/libraries/{library_id}/purged-tracks", "libraries::purged_tracks",
                AccessLevel::Read, libraries::library_admin::purged_tracks, state, {library_id},
                &json::PageQuery::declaration);
    table.route<json::PurgeRequest>("POST", "/api/v2/libraries/{library_id}/purged-tracks/restore",
                                    "libraries::restore_purged_tracks", AccessLevel::Write,
                                    libraries::library_admin::restore_purged_tracks, state,
                                    {library_id});
    const http::PathParam member_id{"user_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/libraries/{library_id}/members", "libraries::list_library_members",
                AccessLevel::Read, libraries::library_members::list_library_members, state,
                {library_id});
    table.route<json::SetLibraryMemberRequest>(
        "PUT", "/api/v2/libraries/{library_id}/members/{user_id}", "libraries::set_library_member",
        AccessLevel::Admin, libraries::library_members::set_library_member, state,
        {library_id, member_id});
    table.route("DELETE", "/api/v2/libraries/{library_id}/members/{user_id}",
                "libraries::remove_library_member", AccessLevel::Admin,
                libraries::library_members::remove_library_member, state, {library_id, member_id});
    table.route("GET", "/api/v2/scans/{scan_id}", "scans::scan_status", AccessLevel::Read,
                libraries::scan_api::scan_status, state, {scan_id});
    table.route("GET", "/api/v2/scans/{scan_id}/events", "scans::scan_events", AccessLevel::Read,
                libraries::scan_api::scan_events, state, {scan_id});

    // Library folders: `{folder}` is routed as text ("unfiled" or a folder id).
    const http::PathParam folder_id{"folder_id", json::Kind::Uuid};
    table.route_with_quick("/api/v2/libraries/{library_id}/folders", "folders::list_folders",
                           AccessLevel::Read, folders::list_folders, folders::list_folders_at_once,
                           state, {library_id}, nullptr);
    table.route<json::CreateFolderRequest>("POST", "/api/v2/libraries/{library_id}/folders",
                                           "folders::create_folder", AccessLevel::Write,
                                           folders::create_folder, state, {library_id});
    table.route<json::FolderPatch>("PATCH", "/api/v2/folders/{folder_id}", "folders::update_folder",
                                   AccessLevel::Write, folders::update_folder, state, {folder_id});
    table.route("DELETE", "/api/v2/folders/{folder_id}", "folders::delete_folder",
                AccessLevel::Write, folders::delete_folder, state, {folder_id});
    table.route_with_quick("/api/v2/libraries/{library_id}/folders/{folder}/tracks",
                           "folders::folder_tracks", AccessLevel::Read, folders::folder_tracks,
                           folders::folder_tracks_at_once, state, {library_id},
                           &json::PageQuery::declaration);
    table.route<json::PlacementRequest>("PUT", "/api/v2/libraries/{library_id}/placements",
                                        "folders::place_tracks", AccessLevel::Write,
                                        folders::place_tracks, state, {library_id}, nullptr,
                                        body_limits::placements);
    table.route_with_quick(
        "/api/v2/libraries/{library_id}/attention", "attention::attention_summary",
        AccessLevel::Read, attention::attention_api::attention_summary,
        attention::attention_api::attention_summary_at_once, state, {library_id}, nullptr);
    table.route("GET", "/api/v2/libraries/{library_id}/attention/credits",
                "attention::attention_credits", AccessLevel::Read,
                attention::attention_api::attention_credits, state, {library_id});
    table.route("GET", "/api/v2/libraries/{library_id}/attention/tracks",
                "attention::attention_tracks", AccessLevel::Read,
                attention::attention_api::attention_tracks, state, {library_id},
                &json::AttentionTracksQuery::declaration);
    table.route("GET", "/api/v2/libraries/{library_id}/credit-decisions",
                "attention::list_credit_decisions", AccessLevel::Read,
                attention::attention_api::list_credit_decisions, state, {library_id});
    table.route<json::CreditDecisionRequest>(
        "POST", "/api/v2/libraries/{library_id}/credit-decisions",
        "attention::create_credit_decision", AccessLevel::Write,
        attention::attention_api::create_credit_decision, state, {library_id});
    table.route("DELETE", "/api/v2/libraries/{library_id}/credit-decisions/{decision_id}",
                "attention::delete_credit_decision", AccessLevel::Write,
                attention::attention_api::delete_credit_decision, state,
                {library_id, http::PathParam{"decision_id", json::Kind::Uuid}});
    table.route("GET", "/api/v2/libraries/{library_id}/quality", "quality::quality_summary",
                AccessLevel::Read, quality::quality_api::quality_summary, state, {library_id});
    table.route("GET", "/api/v2/libraries/{library_id}/quality/tracks", "quality::quality_tracks",
                AccessLevel::Read, quality::quality_api::quality_tracks, state, {library_id},
                &json::QualityTracksQuery::declaration);
    table.route("POST", "/api/v2/libraries/{library_id}/quality/analysis",
                "quality::request_quality_analysis", AccessLevel::Write,
                quality::quality_api::request_quality_analysis, state, {library_id});
    table.route("GET", "/api/v2/tracks/{track_id}/quality", "quality::track_quality",
                AccessLevel::Read, quality::quality_api::track_quality, state,
                {http::PathParam{"track_id", json::Kind::Uuid}});
    table.route("GET", "/api/v2/tracks/{track_id}/spectrogram", "quality::track_spectrogram",
                AccessLevel::Read, quality::quality_api::track_spectrogram, state,
                {http::PathParam{"track_id", json::Kind::Uuid}});

    const http::PathParam playlist_id{"playlist_id", json::Kind::Uuid};
    table.route_with_quick("/api/v2/playlists", "playlists::list_playlists", AccessLevel::Read,
                           playlists::list_playlists, playlists::list_playlists_at_once, state, {},
                           &json::PlaylistsQuery::declaration);
    table.route<json::CreatePlaylistRequest>("POST", "/api/v2/playlists",
                                             "playlists::create_playlist", AccessLevel::Write,
                                             playlists::create_playlist, state);
    table.route("POST", "/api/v2/playlists/import", "playlists::import_playlist",
                AccessLevel::Write, playlists::import_playlist, state, {},
                &json::ImportPlaylistQuery::declaration, body_limits::playlist_import);
    table.route("GET", "/api/v2/playlists/{playlist_id}/export", "playlists::export_playlist",
                AccessLevel::Read, playlists::export_playlist, state, {playlist_id});
    table.route_with_quick("/api/v2/playlists/{playlist_id}", "playlists::get_playlist",
                           AccessLevel::Read, playlists::get_playlist,
                           playlists::get_playlist_at_once, state, {playlist_id}, nullptr);
    table.route<json::UpdatePlaylistRequest>("PATCH", "/api/v2/playlists/{playlist_id}",
                                             "playlists::update_playlist", AccessLevel::Write,
                                             playlists::update_playlist, state, {playlist_id});
    table.route<json::MovePlaylistEntryRequest>(
        "POST", "/api/v2/playlists/{playlist_id}/move", "playlist_moves::move_playlist_entry",
        AccessLevel::Write, playlists::playlist_moves::move_playlist_entry, state, {playlist_id});
    table.route<json::RemovePlaylistEntryRequest>(
        "POST", "/api/v2/playlists/{playlist_id}/remove", "playlist_moves::remove_playlist_entry",
        AccessLevel::Write, playlists::playlist_moves::remove_playlist_entry, state, {playlist_id});
    table.route("DELETE", "/api/v2/playlists/{playlist_id}", "playlists::delete_playlist",
                AccessLevel::Write, playlists::delete_playlist, state, {playlist_id});
    table.route("GET", "/api/v2/smart-playlists", "smart_playlists::list_smart_playlists",
                AccessLevel::Read, smart_playlists::list_smart_playlists, state, {},
                &json::SmartPlaylistsQuery::declaration);
    table.route<json::SmartPlaylistRequest>(
        "POST", "/api/v2/smart-playlists", "smart_playlists::create_smart_playlist",
        AccessLevel::Write, smart_playlists::create_smart_playlist, state);
    table.route<json::SmartPreviewRequest>(
        "POST", "/api/v2/smart-playlists/preview", "smart_playlists::preview_smart_playlist",
        AccessLevel::Read, smart_playlists::preview_smart_playlist, state);
    table.route("GET", "/api/v2/smart-playlists/{playlist_id}",
                "smart_playlists::get_smart_playlist", AccessLevel::Read,
                smart_playlists::get_smart_playlist, state, {playlist_id});
    table.route<json::SmartPlaylistPatch>(
        "PATCH", "/api/v2/smart-playlists/{playlist_id}", "smart_playlists::update_smart_playlist",
        AccessLevel::Write, smart_playlists::update_smart_playlist, state, {playlist_id});
    table.route("DELETE", "/api/v2/smart-playlists/{playlist_id}",
                "smart_playlists::delete_smart_playlist", AccessLevel::Write,
                smart_playlists::delete_smart_playlist, state, {playlist_id});

    // Stars, ratings and bookmarks: `entity_type` is routed as text and judged by the service.
    const http::PathParam entity_id{"entity_id", json::Kind::Uuid};
    table.route_with_quick("/api/v2/favorites", "favorites::list_favorites", AccessLevel::Read,
                           user_data::favorites::list_favorites,
                           user_data::favorites::list_favorites_at_once, state, {}, nullptr);
    table.route("PUT", "/api/v2/favorites/{entity_type}/{entity_id}", "favorites::add_favorite",
                AccessLevel::Write, user_data::favorites::add_favorite, state, {entity_id});
    table.route("DELETE", "/api/v2/favorites/{entity_type}/{entity_id}",
                "favorites::remove_favorite", AccessLevel::Write,
                user_data::favorites::remove_favorite, state, {entity_id});
    table.route_with_quick("/api/v2/ratings", "favorites::list_ratings", AccessLevel::Read,
                           user_data::favorites::list_ratings,
                           user_data::favorites::list_ratings_at_once, state, {}, nullptr);
    table.route<json::RatingRequest>("PUT", "/api/v2/ratings/{entity_type}/{entity_id}",
                                     "favorites::set_rating", AccessLevel::Write,
                                     user_data::favorites::set_rating, state, {entity_id});
    table.route("GET", "/api/v2/bookmarks", "bookmarks::list_bookmarks", AccessLevel::Read,
                user_data::bookmarks::list_bookmarks, state);
    table.route<json::BookmarkRequest>("PUT", "/api/v2/bookmarks/{track_id}",
                                       "bookmarks::set_bookmark", AccessLevel::Write,
                                       user_data::bookmarks::set_bookmark, state, {track_id});
    table.route("DELETE", "/api/v2/bookmarks/{track_id}", "bookmarks::delete_bookmark",
                AccessLevel::Write, user_data::bookmarks::delete_bookmark, state, {track_id});

    // Shares: an account's own links to lists of its tracks.
    const http::PathParam share_id{"share_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/shares", "shares::list_shares", AccessLevel::Read,
                shares::share_routes::list_shares, state);
    table.route<json::CreateShareRequest>("POST", "/api/v2/shares", "shares::create_share",
                                          AccessLevel::Write, shares::share_routes::create_share,
                                          state);
    table.route<json::UpdateShareRequest>("PATCH", "/api/v2/shares/{share_id}",
                                          "shares::update_share", AccessLevel::Write,
                                          shares::share_routes::update_share, state, {share_id});
    table.route("DELETE", "/api/v2/shares/{share_id}", "shares::delete_share", AccessLevel::Write,
                shares::share_routes::delete_share, state, {share_id});

    // Play reports, now playing, history, the saved queue and the transcoding capacity.
    table.route<json::ScrobbleRequest>("POST", "/api/v2/scrobbles", "playback::create_scrobble",
                                       AccessLevel::Write, playback::create_scrobble, state);
    table.route("GET", "/api/v2/now-playing", "playback::list_now_playing", AccessLevel::Read,
                playback::list_now_playing, state);
    table.route("GET", "/api/v2/history", "playback::list_history", AccessLevel::Read,
                playback::list_history, state, {}, &json::HistoryQuery::declaration);
    table.route("GET", "/api/v2/queue", "playback::get_queue", AccessLevel::Read,
                playback::get_queue, state);
    table.route<json::SaveQueueRequest>("PUT", "/api/v2/queue", "playback::save_queue",
                                        AccessLevel::Write, playback::save_queue, state, {},
                                        nullptr, body_limits::queue);
    table.never_blocking("/api/v2/transcode/status", "playback::transcode_status",
                         AccessLevel::Read, playback::transcode_status, state);

    // Discovery: mixes are named by text ids ("genre:rock"), so `mix_id` is routed as text and
    // judged by the service.
    table.route("GET", "/api/v2/mixes", "discovery::list_mixes", AccessLevel::Read,
                discovery::list_mixes, state, {}, &json::MixQuery::declaration);
    table.route("GET", "/api/v2/mixes/{mix_id}", "discovery::get_mix", AccessLevel::Read,
                discovery::get_mix, state, {}, &json::MixQuery::declaration);
    table.route("GET", "/api/v2/similar-songs/{id}", "discovery::list_similar_songs",
                AccessLevel::Read, discovery::list_similar_songs, state,
                {http::PathParam{"id", json::Kind::Uuid}}, &json::SimilarSongsQuery::declaration);
    table.route("GET", "/api/v2/stats", "discovery::get_listening_stats", AccessLevel::Read,
                discovery::get_listening_stats, state, {}, &json::StatsQuery::declaration);

    // Podcasts: channels are the instance's; subscribing, refreshing and removal are the
    // managers' (the handlers check it after the credential).
    const http::PathParam channel_id{"channel_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/podcasts", "podcasts::podcast_overview", AccessLevel::Read,
                podcasts::podcasts_api::podcast_overview, state);
    table.route<json::CreatePodcastChannelRequest>(
        "POST", "/api/v2/podcasts", "podcasts::create_podcast_channel", AccessLevel::Write,
        podcasts::podcasts_api::create_podcast_channel, state);
    table.route("POST", "/api/v2/podcasts/refresh", "podcasts::refresh_podcasts",
                AccessLevel::Write, podcasts::podcasts_api::refresh_podcasts, state);
    table.route("GET", "/api/v2/podcasts/{channel_id}", "podcasts::get_podcast_channel",
                AccessLevel::Read, podcasts::podcasts_api::get_podcast_channel, state,
                {channel_id});
    table.route("DELETE", "/api/v2/podcasts/{channel_id}", "podcasts::delete_podcast_channel",
                AccessLevel::Write, podcasts::podcasts_api::delete_podcast_channel, state,
                {channel_id});
    const http::PathParam episode_id{"episode_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/podcast-episodes/newest", "podcasts::newest_podcast_episodes",
                AccessLevel::Read, podcasts::podcasts_api::newest_podcast_episodes, state, {},
                &json::NewestEpisodesQuery::declaration);
    table.route("GET", "/api/v2/podcast-episodes/{episode_id}", "podcasts::get_podcast_episode",
                AccessLevel::Read, podcasts::podcasts_api::get_podcast_episode, state,
                {episode_id});
    table.route("POST", "/api/v2/podcast-episodes/{episode_id}/download",
                "podcasts::download_podcast_episode", AccessLevel::Write,
                podcasts::podcasts_api::download_podcast_episode, state, {episode_id});
    table.route("DELETE", "/api/v2/podcast-episodes/{episode_id}",
                "podcasts::delete_podcast_episode", AccessLevel::Write,
                podcasts::podcasts_api::delete_podcast_episode, state, {episode_id});

    // Internet radio: each account's own list.
    const http::PathParam station_id{"station_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/radio-stations", "radio::list_radio_stations", AccessLevel::Read,
                podcasts::radio_api::list_radio_stations, state);
    table.route<json::RadioStationRequest>("POST", "/api/v2/radio-stations",
                                           "radio::create_radio_station", AccessLevel::Write,
                                           podcasts::radio_api::create_radio_station, state);
    table.route("GET", "/api/v2/radio-stations/{station_id}", "radio::get_radio_station",
                AccessLevel::Read, podcasts::radio_api::get_radio_station, state, {station_id});
    table.route<json::RadioStationRequest>(
        "PUT", "/api/v2/radio-stations/{station_id}", "radio::replace_radio_station",
        AccessLevel::Write, podcasts::radio_api::replace_radio_station, state, {station_id});
    table.route("DELETE", "/api/v2/radio-stations/{station_id}", "radio::delete_radio_station",
                AccessLevel::Write, podcasts::radio_api::delete_radio_station, state, {station_id});

    table.route("GET", "/api/v2/server/update", "server_update::get_server_update",
                AccessLevel::Admin, server::server_update::get_server_update, state);
    table.route<json::UpdateCheckRequest>("PUT", "/api/v2/server/update",
                                          "server_update::put_server_update", AccessLevel::Admin,
                                          server::server_update::put_server_update, state);
    table.route("GET", "/api/v2/transcoding-profiles",
                "transcoding_profiles::get_transcoding_profiles", AccessLevel::Read,
                transcoding::transcoding_profiles::get_transcoding_profiles, state);
    table.route<json::TranscodingProfileRequest>(
        "PUT", "/api/v2/transcoding-profiles", "transcoding_profiles::put_transcoding_profile",
        AccessLevel::Write, transcoding::transcoding_profiles::put_transcoding_profile, state);
    table.route("DELETE", "/api/v2/transcoding-profiles",
                "transcoding_profiles::delete_transcoding_profile", AccessLevel::Write,
                transcoding::transcoding_profiles::delete_transcoding_profile, state, {},
                &json::TranscodingProfileQuery::declaration);

    // Scrobbling. The callback carries no bearer credential: the journey cookie names its
    // browser, and Last.fm may come back with or without the trailing "/".
    const http::PathParam entry_id{"entry_id", json::Kind::Uuid};
    table.route("GET", "/api/v2/scrobble-links", "scrobbling::list_scrobble_links",
                AccessLevel::Read, scrobbling::list_scrobble_links, state);
    table.route("GET", "/api/v2/scrobble-destinations", "scrobbling::list_scrobble_destinations",
                AccessLevel::Read, scrobbling::list_scrobble_destinations, state);
    table.route<json::LinkScrobbleRequest>("PUT", "/api/v2/scrobble-links/{provider}/{destination}",
                                           "scrobbling::link_scrobble", AccessLevel::Write,
                                           scrobbling::link_scrobble, state);
    table.route("DELETE", "/api/v2/scrobble-links/{provider}/{destination}",
                "scrobbling::unlink_scrobble", AccessLevel::Write, scrobbling::unlink_scrobble,
                state);
    table.route("POST", "/api/v2/scrobble-links/lastfm/authorize/{destination}",
                "scrobbling::authorize_lastfm", AccessLevel::Write, scrobbling::authorize_lastfm,
                state);
    table.route("GET", "/api/v2/scrobble-links/lastfm/callback/{state}",
                "scrobbling::lastfm_callback", AccessLevel::None, scrobbling::lastfm_callback,
                state);
    table.route("GET", "/api/v2/scrobble-links/lastfm/callback/{state}/",
                "scrobbling::lastfm_callback", AccessLevel::None, scrobbling::lastfm_callback,
                state);
    table.route("GET", "/api/v2/scrobble-queue/uncertain", "scrobbling::list_uncertain_scrobbles",
                AccessLevel::Read, scrobbling::list_uncertain_scrobbles, state);
    table.route("POST", "/api/v2/scrobble-queue/uncertain/{entry_id}/retry",
                "scrobbling::retry_uncertain_scrobble", AccessLevel::Write,
                scrobbling::retry_uncertain_scrobble, state, {entry_id});
    table.route("DELETE", "/api/v2/scrobble-queue/uncertain/{entry_id}",
                "scrobbling::discard_uncertain_scrobble", AccessLevel::Write,
                scrobbling::discard_uncertain_scrobble, state, {entry_id});

    // Client sync. The socket checks its upgrade before it authenticates, so it resolves its
    // caller itself; after its 101 no request time-out applies.
    table.route("GET", "/api/v2/sync/changes", "sync::sync_changes", AccessLevel::Read,
                sync::sync_api::sync_changes, state, {}, &json::AfterLimitQuery::declaration);
    table.route<json::SyncAckRequest>("PUT", "/api/v2/sync/ack", "sync::sync_ack",
                                      AccessLevel::Write, sync::sync_api::sync_ack, state);
    table.route_with_quick("/api/v2/sync/snapshot", "sync::sync_snapshot", AccessLevel::Read,
                           sync::sync_api::sync_snapshot, sync::sync_api::sync_snapshot_at_once,
                           state, {}, nullptr);
    table.route("GET", "/api/v2/sync/socket", "sync::sync_socket", AccessLevel::None,
                sync::sync_api::sync_socket, state, {}, &json::AfterLimitQuery::declaration);
    return table.take();
}

std::shared_ptr<const http::Application> build(const FrontOptions& options,
                                               const RouteContext& ctx) {
    const auto timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(options.request_timeout);
    // Built at its first request, not at every start: most starts are never asked for it.
    auto document = std::make_shared<server::openapi_route::LazyDocument>(
        [] { return openapi::openapi_document(); });
    // The JSON API group (and /openapi.json): request time-out and compression.
    http::Router app = api_router(ctx, timeout);
    server::openapi_route::add(app, timeout, document);
    // Later groups merge here in this order: artist image candidates (compression, its own
    // 330-second time-out), then media and public share routes (no compression; only the share
    // page has the request time-out).
    auto web_client = std::make_shared<http::webui::WebClient>(http::webui::embedded_web_files());
    app.merge(media::router(ctx.state));
    app.merge(shares::public_share::router(ctx.state, web_client, timeout));
    // The API reference group: neither compressed nor timed; the page is rendered once, from
    // the same written document, at its first request.
    http::reference::add_routes(
        app, std::function<std::string()>([document] { return document->text(); }));
    // The Subsonic route merges here when `subsonic_enabled`.
    if (options.subsonic_enabled) {
        subsonic::add_routes(app, ctx.state);
    }
    http::AppOptions app_options;
    app_options.allowed_origins = options.allowed_origins;
    if (ctx.state.db) {
        // Routes with a level resolve their caller after their inputs decode.
        app_options.access_check = auth::access::access_check(ctx.state);
        app_options.remembered_access = auth::access::remembered_access(ctx.state);
    }
    // The web client answers every path no route claims (compressed, not timed).
    return std::make_shared<const http::Application>(
        std::move(app),
        [web_client](http::Request& request) { return web_client->fallback(request); },
        std::move(app_options));
}

} // namespace tarnwick::api
