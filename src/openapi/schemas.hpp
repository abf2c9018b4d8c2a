#pragma once

#include "openapi/types.hpp"

// The descriptions of the JSON body types, one constant per type, named after the type. A body
// type that gains endpoints adds its description here (or in a sibling file) and to
// `builtin_types`.
namespace tarnwick::openapi::schemas {

// Probes.
extern const TypeSpec ProbeResponse;
extern const TypeSpec ReadyResponse;

// Error bodies and small request bodies.
extern const TypeSpec ErrorResponse;
extern const TypeSpec RuleErrorResponse;
extern const TypeSpec LoginRequest;
extern const TypeSpec CreatePodcastChannelRequest;
extern const TypeSpec FiledFolder;

extern const TypeSpec WebAuthResponse;
extern const TypeSpec SyncAckRequest;
extern const TypeSpec RadioStationRequest;
extern const TypeSpec CreditDecisionRequest;
extern const TypeSpec LibraryEvent;
extern const TypeSpec BookmarkItem;
extern const TypeSpec PlaylistItem;
extern const TypeSpec DeezerPortraitPick;

extern const TypeSpec AlbumDetail;
extern const TypeSpec ArtistDetail;

// Every description above, by name.
const TypeTable& builtin_types();

} // namespace tarnwick::openapi::schemas
