#include "openapi/catalogue.hpp"

#include "openapi/path_items.hpp"
#include "openapi/schemas.hpp"

namespace tarnwick::openapi {

namespace {

constexpr OperationRow catalogue_rows[] = {
    {"get", "/health", "health", "probes", &health::path_item},
    {"get", "/ready", "ready", "probes", &ready::path_item},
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
    "CreatePodcastChannelRequest",
    "LastFmAuthorizationResponse",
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
    "RadioStationRequest",
    "CreateApiTokenRequest",
    "CreateApiTokenResponse",
    "ApiTokenRecord",
    "CreateLibraryResponse",
    "StreamTicketResponse",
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
