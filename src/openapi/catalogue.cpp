#include "openapi/catalogue.hpp"

#include "openapi/account_operations.hpp"
#include "openapi/auth_operations.hpp"
#include "openapi/catalog_operations.hpp"
#include "openapi/folder_operations.hpp"
#include "openapi/library_operations.hpp"
#include "openapi/media_operations.hpp"
#include "openapi/path_items.hpp"
#include "openapi/playlist_operations.hpp"
#include "openapi/schemas.hpp"
#include "openapi/smart_playlist_operations.hpp"
#include "openapi/track_operations.hpp"
#include "openapi/transcoding_operations.hpp"

namespace tarnwick::openapi {

namespace {

constexpr OperationRow catalogue_rows[] = {
    {"get", "/health", "health", "probes", &health::path_item},
    {"get", "/ready", "ready", "probes", &ready::path_item},
    {"get", "/api/v2/setup", "setup_status", "authentication", &setup_status::path_item},
    {"post", "/api/v2/setup", "setup", "authentication", &setup::path_item},
    {"post", "/api/v2/auth/login", "login", "authentication", &login::path_item},
    {"post", "/api/v2/auth/refresh", "refresh", "authentication", &refresh::path_item},
    {"post", "/api/v2/auth/logout", "logout", "authentication", &logout::path_item},
    {"post", "/api/v2/web/auth/login", "web_login", "authentication", &web_login::path_item},
    {"post", "/api/v2/web/auth/refresh", "web_refresh", "authentication", &web_refresh::path_item},
    {"post", "/api/v2/web/auth/logout", "web_logout", "authentication", &web_logout::path_item},
    {"get", "/api/v2/api-tokens", "list_own_api_tokens", "account",
     &list_own_api_tokens::path_item},
    {"post", "/api/v2/api-tokens", "create_own_api_token", "account",
     &create_own_api_token::path_item},
    {"delete", "/api/v2/api-tokens/{token_id}", "revoke_own_api_token", "account",
     &revoke_own_api_token::path_item},
    {"get", "/api/v2/admin/users/{username}/tokens", "list_api_tokens", "administration",
     &list_api_tokens::path_item},
    {"post", "/api/v2/admin/users/{username}/tokens", "create_api_token", "administration",
     &create_api_token::path_item},
    {"delete", "/api/v2/admin/users/{username}/tokens/{token_id}", "revoke_api_token",
     "administration", &revoke_api_token::path_item},
    {"get", "/api/v2/admin/users", "list_users", "administration", &list_users::path_item},
    {"post", "/api/v2/admin/users", "create_user", "administration", &create_user::path_item},
    {"patch", "/api/v2/admin/users/{username}", "update_user", "administration",
     &update_user::path_item},
    {"delete", "/api/v2/admin/users/{username}", "delete_user", "administration",
     &delete_user::path_item},
    {"put", "/api/v2/admin/users/{username}/subsonic-credential", "set_subsonic_credential",
     "administration", &set_subsonic_credential::path_item},
    {"delete", "/api/v2/admin/users/{username}/subsonic-credential", "revoke_subsonic_credential",
     "administration", &revoke_subsonic_credential::path_item},
    {"get", "/api/v2/subsonic-credential", "own_subsonic_credential", "account",
     &own_subsonic_credential::path_item},
    {"put", "/api/v2/subsonic-credential", "rotate_own_subsonic_credential", "account",
     &rotate_own_subsonic_credential::path_item},
    {"delete", "/api/v2/subsonic-credential", "revoke_own_subsonic_credential", "account",
     &revoke_own_subsonic_credential::path_item},
    {"post", "/api/v2/libraries/{library_id}/scans", "start_scan", "catalog",
     &start_scan::path_item},
    {"get", "/api/v2/libraries/{library_id}/tracks", "list_tracks", "catalog",
     &list_tracks::path_item},
    {"get", "/api/v2/libraries", "list_libraries", "catalog", &list_libraries::path_item},
    {"post", "/api/v2/libraries", "create_library", "administration", &create_library::path_item},
    {"put", "/api/v2/libraries/{library_id}/members/{user_id}", "set_library_member",
     "administration", &set_library_member::path_item},
    {"delete", "/api/v2/libraries/{library_id}/members/{user_id}", "remove_library_member",
     "administration", &remove_library_member::path_item},
    {"get", "/api/v2/scans/{scan_id}", "scan_status", "catalog", &scan_status::path_item},
    {"get", "/api/v2/scans/{scan_id}/events", "scan_events", "catalog", &scan_events::path_item},
    {"put", "/api/v2/libraries/{library_id}/events/ack", "library_events_ack", "libraries",
     &library_events_ack::path_item},
    {"get", "/api/v2/libraries/{library_id}/members", "list_library_members", "administration",
     &list_library_members::path_item},
    {"get", "/api/v2/libraries/{library_id}/events", "library_events", "catalog",
     &library_events::path_item},
    {"get", "/api/v2/libraries/{library_id}/tree", "library_tree", "catalog",
     &library_tree::path_item},
    {"patch", "/api/v2/libraries/{library_id}", "update_library", "administration",
     &update_library::path_item},
    {"delete", "/api/v2/libraries/{library_id}", "delete_library", "administration",
     &delete_library::path_item},
    {"get", "/api/v2/libraries/{library_id}/settings", "library_settings", "administration",
     &library_settings::path_item},
    {"get", "/api/v2/libraries/{library_id}/unavailable-tracks", "unavailable_tracks", "catalog",
     &unavailable_tracks::path_item},
    {"post", "/api/v2/libraries/{library_id}/unavailable-tracks/purge", "purge_unavailable_tracks",
     "catalog", &purge_unavailable_tracks::path_item},
    {"get", "/api/v2/libraries/{library_id}/purged-tracks", "purged_tracks", "catalog",
     &purged_tracks::path_item},
    {"post", "/api/v2/libraries/{library_id}/purged-tracks/restore", "restore_purged_tracks",
     "catalog", &restore_purged_tracks::path_item},
    {"get", "/api/v2/artwork/{artwork_id}", "artwork", "media", &artwork::path_item},
    {"get", "/api/v2/tracks/{track_id}/stream", "stream_track", "media", &stream_track::path_item},
    {"post", "/api/v2/tracks/{track_id}/stream-ticket", "create_stream_ticket", "media",
     &create_stream_ticket::path_item},
    {"get", "/api/v2/stream/{ticket}", "stream_with_ticket", "media",
     &stream_with_ticket::path_item},
    {"get", "/api/v2/playlists", "list_playlists", "user-data", &list_playlists::path_item},
    {"post", "/api/v2/playlists", "create_playlist", "user-data", &create_playlist::path_item},
    {"post", "/api/v2/playlists/import", "import_playlist", "user-data",
     &import_playlist::path_item},
    {"get", "/api/v2/playlists/{playlist_id}/export", "export_playlist", "user-data",
     &export_playlist::path_item},
    {"get", "/api/v2/playlists/{playlist_id}", "get_playlist", "user-data",
     &get_playlist::path_item},
    {"patch", "/api/v2/playlists/{playlist_id}", "update_playlist", "user-data",
     &update_playlist::path_item},
    {"post", "/api/v2/playlists/{playlist_id}/move", "move_playlist_entry", "user-data",
     &move_playlist_entry::path_item},
    {"post", "/api/v2/playlists/{playlist_id}/remove", "remove_playlist_entry", "user-data",
     &remove_playlist_entry::path_item},
    {"delete", "/api/v2/playlists/{playlist_id}", "delete_playlist", "user-data",
     &delete_playlist::path_item},
    {"get", "/api/v2/smart-playlists", "list_smart_playlists", "smart-playlists",
     &list_smart_playlists::path_item},
    {"post", "/api/v2/smart-playlists", "create_smart_playlist", "smart-playlists",
     &create_smart_playlist::path_item},
    {"post", "/api/v2/smart-playlists/preview", "preview_smart_playlist", "smart-playlists",
     &preview_smart_playlist::path_item},
    {"get", "/api/v2/smart-playlists/{playlist_id}", "get_smart_playlist", "smart-playlists",
     &get_smart_playlist::path_item},
    {"patch", "/api/v2/smart-playlists/{playlist_id}", "update_smart_playlist", "smart-playlists",
     &update_smart_playlist::path_item},
    {"delete", "/api/v2/smart-playlists/{playlist_id}", "delete_smart_playlist", "smart-playlists",
     &delete_smart_playlist::path_item},
    {"get", "/api/v2/transcoding-profiles", "get_transcoding_profiles", "transcoding-profiles",
     &get_transcoding_profiles::path_item},
    {"put", "/api/v2/transcoding-profiles", "put_transcoding_profile", "transcoding-profiles",
     &put_transcoding_profile::path_item},
    {"delete", "/api/v2/transcoding-profiles", "delete_transcoding_profile", "transcoding-profiles",
     &delete_transcoding_profile::path_item},
    {"get", "/api/v2/albums", "list_albums", "catalog", &list_albums::path_item},
    {"get", "/api/v2/albums/{album_id}", "get_album", "catalog", &get_album::path_item},
    {"get", "/api/v2/genres", "list_genres", "catalog", &list_genres::path_item},
    {"get", "/api/v2/artists", "list_artists", "catalog", &list_artists::path_item},
    {"get", "/api/v2/artists/{artist_id}", "get_artist", "catalog", &get_artist::path_item},
    {"get", "/api/v2/artists/{artist_id}/albums", "list_artist_albums", "catalog",
     &list_artist_albums::path_item},
    {"get", "/api/v2/artists/{artist_id}/top-songs", "list_artist_top_songs", "catalog",
     &list_artist_top_songs::path_item},
    {"get", "/api/v2/songs", "list_songs", "catalog", &list_songs::path_item},
    {"get", "/api/v2/songs/random", "list_random_songs", "catalog", &list_random_songs::path_item},
    {"get", "/api/v2/songs/by-genre", "list_songs_by_genre", "catalog",
     &list_songs_by_genre::path_item},
    {"get", "/api/v2/search", "search_catalog", "catalog", &search_catalog::path_item},
    {"put", "/api/v2/artists/{artist_id}/image/{kind}", "put_artist_image", "catalog",
     &put_artist_image::path_item},
    {"delete", "/api/v2/artists/{artist_id}/image/{kind}", "delete_artist_image", "catalog",
     &delete_artist_image::path_item},
    {"get", "/api/v2/libraries/{library_id}/folders", "list_folders", "catalog",
     &list_folders::path_item},
    {"post", "/api/v2/libraries/{library_id}/folders", "create_folder", "catalog",
     &create_folder::path_item},
    {"patch", "/api/v2/folders/{folder_id}", "update_folder", "catalog", &update_folder::path_item},
    {"delete", "/api/v2/folders/{folder_id}", "delete_folder", "catalog",
     &delete_folder::path_item},
    {"get", "/api/v2/libraries/{library_id}/folders/{folder}/tracks", "folder_tracks", "catalog",
     &folder_tracks::path_item},
    {"put", "/api/v2/libraries/{library_id}/placements", "place_tracks", "catalog",
     &place_tracks::path_item},
    {"get", "/api/v2/tracks/{track_id}", "get_track", "catalog", &get_track::path_item},
    {"patch", "/api/v2/tracks/{track_id}", "update_track", "catalog", &update_track::path_item},
    {"get", "/api/v2/tracks/{track_id}/lyrics", "get_track_lyrics", "catalog",
     &get_track_lyrics::path_item},
    {"put", "/api/v2/tracks/{track_id}/lyrics/{format}", "put_track_lyrics", "catalog",
     &put_track_lyrics::path_item},
    {"delete", "/api/v2/tracks/{track_id}/lyrics/{format}", "delete_track_lyrics", "catalog",
     &delete_track_lyrics::path_item},
    {"get", "/api/v2/tracks/{track_id}/lyrics/file", "get_track_lyrics_file", "catalog",
     &get_track_lyrics_file::path_item},
    {"get", "/api/v2/tracks/{track_id}/overrides", "get_track_overrides", "catalog",
     &get_track_overrides::path_item},
};

// In the registry's order; the written document sorts them by name.
constexpr std::string_view component_names[] = {
    "ProbeResponse",
    "ReadyResponse",
    "LoginRequest",
    "WebAuthResponse",
    "ErrorResponse",
    "AuthTokens",
    "AuthUser",
    "AccountRole",
    "PurgeRequest",
    "AlbumItem",
    "ReleaseGroup",
    "ArtistItem",
    "SongItem",
    "ClipSummary",
    "ArtistSummary",
    "AlbumDetail",
    "ArtistDetail",
    "ArtistEnrichment",
    "EnrichmentState",
    "EnrichmentSource",
    "EnrichedBio",
    "EnrichedImage",
    "EnrichedSimilar",
    "RuleErrorResponse",
    "PlaylistItem",
    "CreatePlaylistRequest",
    "UpdatePlaylistRequest",
    "MovePlaylistEntryRequest",
    "RemovePlaylistEntryRequest",
    "PlaylistImport",
    "SmartPlaylistItem",
    "SmartPlaylistRequest",
    "SmartPlaylistPatch",
    "SmartPreviewRequest",
    "SmartPlaylistPreview",
    "SmartRules",
    "SmartCondition",
    "SmartMatch",
    "SmartField",
    "SmartOperator",
    "SmartSort",
    "SmartOrder",
    "CreatePodcastChannelRequest",
    "LastFmAuthorizationResponse",
    "TranscodingProfileRequest",
    "TranscodingProfileItem",
    "TranscodingProfiles",
    "OidcLink",
    "OwnOidcLink",
    "SyncAckRequest",
    "FiledFolder",
    "ImageChoices",
    "ImageChoice",
    "DeezerPortraitPick",
    "FiledTree",
    "CreditDecisionKind",
    "CreditDecisionRecord",
    "QualityVerdict",
    "TrackQuality",
    "TrackMetadataPatch",
    "UploadOffer",
    "UploadSessionState",
    "NegotiateUploadsRequest",
    "LibraryEvent",
    "SetSubsonicCredentialRequest",
    "SubsonicCredentialResponse",
    "SubsonicCredentialStatus",
    "UserItem",
    "CreateUserRequest",
    "UpdateUserRequest",
    "RadioStationRequest",
    "CreateApiTokenRequest",
    "CreateApiTokenResponse",
    "ApiTokenRecord",
    "CreateLibraryResponse",
    "StreamTicketResponse",
    "RefreshRequest",
    "SetupStatusResponse",
    "SetupRequest",
    "SetupResponse",
    "LibraryAccess",
    "LibraryVisibility",
    "LibraryRole",
    "CreateLibraryRequest",
    "ScanQueuedResponse",
    "ScanJobRecord",
    "LibraryUpdate",
    "LibraryEventPage",
    "DiskFolder",
    "DiskListing",
    "SetLibraryMemberRequest",
    "LibraryMember",
    "LibraryUpdated",
    "RestoreOutcome",
    "LibraryEventAckRequest",
    "DeleteLibraryRequest",
    "LibraryDeleted",
    "LibrarySettings",
    "DiskTrack",
    "UnavailableTrack",
    "UnavailableTracks",
    "PurgeOutcome",
    "GenreItem",
    "SearchResult",
    "LyricsList",
    "StructuredLyrics",
    "LyricsLine",
    "CreateFolderRequest",
    "FolderPatch",
    "FolderRemoved",
    "PlacementRequest",
    "Placed",
    "TrackRecord",
    "TrackOverrides",
    "TrackDetail",
    "TrackSourceTags",
    "TrackOverrideValues",
};

} // namespace

namespace health {

OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.operation_id = "health";
    operation.add_response("200", json_response("ProbeResponse"));
    return operation;
}

} // namespace health

namespace ready {

OpenApiOperation path_item() {
    OpenApiOperation operation;
    operation.operation_id = "ready";
    operation.add_response("200", json_response("ReadyResponse"));
    operation.add_response("503", json_response("ReadyResponse"));
    return operation;
}

} // namespace ready

std::span<const OperationRow> operation_catalogue() {
    return catalogue_rows;
}

std::span<const std::string_view> registered_components() {
    return component_names;
}

OpenApiDocument openapi_document() {
    Catalogue catalogue;
    catalogue.operations = operation_catalogue();
    catalogue.types = &schemas::builtin_types();
    catalogue.components = registered_components();
    return assemble(catalogue);
}

} // namespace tarnwick::openapi
