#include "openapi/schemas.hpp"

namespace tarnwick::openapi {

namespace {

constexpr Field probe_response[] = {
    field("status", text),
    field("version", text),
    field("schema", int32_from_0),
    field("source", text)
        .doc("The source of this version: the repository at the tag `v<version>`,\n"
             "offered to every network user as AGPL-3.0 §13 requires. Public like\n"
             "the probe, so the sign-in page can link to it before anyone signs in."),
};

constexpr Field ready_response[] = {
    field("status", text),
    field("database", text),
};

constexpr Field error_response[] = {
    field("code", text),
    field("message", text),
};

constexpr Field rule_error_response[] = {
    field("code", text).doc("Always `invalid_rules`."),
    field("message", text),
    field("at", text).doc("Where in `rules`: `match`, `conditions[2].operator`, `limit`\u2026"),
};

constexpr Field login_request[] = {
    field("username", text),
    field("password", text),
    field("device_name", text),
};

constexpr Field create_podcast_channel_request[] = {
    field("url", text)
        .doc("The feed's address: absolute https, or http where the operator allows\n"
             "it; no user information."),
};

constexpr Field filed_folder[] = {
    field("id", uuid),
    field("parent_id", uuid).or_null().doc("`null` at the root."),
    field("name", text),
    field("track_count", int64).doc("The available tracks filed directly in it."),
};

constexpr Field web_auth_response[] = {
    field("access_token", text),
    field("token_type", text),
    field("expires_in", int64_from_0),
    field("user", ref("AuthUser")),
    field("device_id", uuid),
    field("return_to", text)
        .or_null()
        .omitted_when_absent()
        .doc("Where a sign-in through the identity provider returns: an absolute URL\n"
             "on the public origin. Absent otherwise."),
};

constexpr Field sync_ack_request[] = {
    field("device_id", uuid),
    field("cursor", int64),
};

constexpr Field radio_station_request[] = {
    field("name", text).doc("Trimmed. A name that is empty, or only spaces, is refused."),
    field("stream_url", text)
        .doc("Absolute `http` or `https`, with a host. Anything else is refused \u2014 the\n"
             "server never fetches this, and a column of unvalidated addresses would\n"
             "be waiting for the first feature that did."),
    field("homepage_url", text).or_null(),
    field("image_url", text)
        .or_null()
        .doc("An image for the station, absolute `http` or `https`, which the server\n"
             "fetches once into the artwork store and hands out as `artwork_hash`.\n"
             "\n"
             "The one field that is not replaced by omission: absent, the image stays\n"
             "as it is; `null` or blank, it is cleared. A client written before the\n"
             "field existed \u2014 or a Subsonic one, which has no such parameter \u2014 must\n"
             "not take a station's image away by renaming it."),
};

constexpr Field credit_decision_request[] = {
    field("artist_id", uuid)
        .doc("An artist the candidates listed: the credit it makes is what is decided."),
    field("decision", ref("CreditDecisionKind")),
};

constexpr Field library_event[] = {
    field("cursor", int64),
    field("entity_type", text)
        .doc("`track`, `album` or `artist` \u2014 the vocabulary is CHECK-constrained in\n"
             "the schema because it is part of the contract."),
    field("entity_id", uuid),
    field("action", text).doc("`upsert` or `delete`."),
    field("payload", any_value)
        .doc("For a track upsert, carries `full_hash`. Nothing else tells a client\n"
             "that a file was retagged outside the API: the track keeps its id while\n"
             "its bytes move."),
    field("changed_at", int64),
    field("origin_device_id", uuid)
        .or_null()
        .doc("The device that asked for this change, when a client did.\n"
             "\n"
             "`None` means no client asked \u2014 a scan wrote it \u2014 or that the client did\n"
             "not name a device. A client filters its own writes out of the feed with\n"
             "this; without it, its own upload comes back as a track it just\n"
             "discovered and it treats it as one."),
};

constexpr Field bookmark_item[] = {
    field("position_ms", int64),
    field("comment", text).or_null(),
    field("created_at", int64),
    field("updated_at", int64),
    field("song", ref("SongItem"))
        .doc("The bookmarked track, resolved through the same tenant-filtered\n"
             "projection every other surface reads."),
};

constexpr Field playlist_item[] = {
    field("id", uuid),
    field("owner_id", uuid)
        .doc("Whose playlist it is. A reader may be shown another account's public\n"
             "playlist beside its own, and only the owner may change one."),
    field("owner_username", text),
    field("name", text),
    field("comment", text).or_null(),
    field("public", boolean),
    field("created_at", int64),
    field("updated_at", int64),
    field("songs", array_of(ref("SongItem"))),
};

constexpr Field deezer_portrait_pick[] = {
    field("deezer_id", int64).doc("A Deezer artist id offered by a live search of this artist."),
};

constexpr Field album_detail[] = {
    field("songs", array_of(ref("SongItem"))),
};

constexpr Field artist_detail[] = {
    field("album_count", int64)
        .doc("Same field the list endpoint returns. `albums` below is unpaginated, so\n"
             "its length matches \u2014 but that is an unwritten guarantee, and a client\n"
             "should not have to depend on one."),
    field("albums", array_of(ref("AlbumItem"))),
    field("appears_on", array_of(ref("AlbumItem")))
        .or_null()
        .omitted_when_absent()
        .doc("The albums a track of which credits this artist in its `artist` role,\n"
             "while the artist is not one of the album's own artists \u2014 \"Appears on\".\n"
             "\n"
             "Filled by [`artist_enrichment::artist_detail`]"
             "(tarnwick::artist_enrichment::artist_detail) alone, like the enrichment:\n"
             "the Subsonic `getArtist` path has nowhere to put it, and a client that\n"
             "syncs every artist would pay for a query it never reads."),
    field("enrichment", ref("ArtistEnrichment"))
        .or_null()
        .omitted_when_absent()
        .doc("What metadata enrichment says about this artist.\n"
             "\n"
             "Always present on `GET /api/v2/artists/{artist_id}`, whose answer comes from\n"
             "[`artist_enrichment::artist_detail`](tarnwick::artist_enrichment::artist_detail)"
             ". Left out of the Subsonic `getArtist`\n"
             "path, which renders its own nodes: clients that sync call it for every\n"
             "artist, and asking providers about the whole catalogue at sync time is\n"
             "the prefill this server refuses."),
    field("banner_hash", text)
        .or_null()
        .omitted_when_absent()
        .doc("The banner this artist shows: the one chosen by hand, or else\n"
             "TheAudioDB's fanart. Absent when there is neither, and a client then\n"
             "draws what it drew before."),
    field("image_choice", ref("ImageChoices"))
        .defaulted_when_absent()
        .omitted_when_absent()
        .doc("What was chosen by hand, kind by kind, so a client can say \"chosen\"\n"
             "rather than \"from Deezer\". Absent when nothing was."),
};

} // namespace

const TypeSpec ProbeResponse = object("ProbeResponse", probe_response);
const TypeSpec ReadyResponse = object("ReadyResponse", ready_response);

const TypeSpec ErrorResponse = object("ErrorResponse", error_response);
const TypeSpec RuleErrorResponse =
    object("RuleErrorResponse", rule_error_response)
        .doc("A refused rule set, and where in it.\n"
             "\n"
             "Its own body rather than the generic validation error: the editor puts the\n"
             "message beside the control that produced it, so it needs the path, and the\n"
             "reason is one of a fixed set of sentences \u2014 nothing the client sent is\n"
             "echoed back.");
const TypeSpec LoginRequest = object("LoginRequest", login_request);
const TypeSpec CreatePodcastChannelRequest =
    object("CreatePodcastChannelRequest", create_podcast_channel_request);
const TypeSpec FiledFolder =
    object("FiledFolder", filed_folder).doc("A filed folder, without its tracks.");

const TypeSpec WebAuthResponse = object("WebAuthResponse", web_auth_response);
const TypeSpec SyncAckRequest = object("SyncAckRequest", sync_ack_request);
const TypeSpec RadioStationRequest =
    object("RadioStationRequest", radio_station_request)
        .doc("A station to store, whole.\n"
             "\n"
             "The same body creates and replaces, because the protocol's\n"
             "`updateInternetRadioStation` requires the name and the address every time.\n"
             "Omitting `homepage_url` therefore clears it: a station is replaced, not\n"
             "patched, and the two surfaces answer identically.");
const TypeSpec CreditDecisionRequest = object("CreditDecisionRequest", credit_decision_request);
const TypeSpec LibraryEvent =
    object("LibraryEvent", library_event)
        .doc("One fact about a library's catalogue, as its change feed tells it.");
const TypeSpec BookmarkItem =
    object("BookmarkItem", bookmark_item).doc("A playback position the user saved in one track.");
const TypeSpec PlaylistItem = object("PlaylistItem", playlist_item);
const TypeSpec DeezerPortraitPick = object("DeezerPortraitPick", deezer_portrait_pick);

const TypeSpec AlbumDetail = extension("AlbumDetail", "AlbumItem", album_detail);
const TypeSpec ArtistDetail = extension("ArtistDetail", "ArtistItem", artist_detail);

const TypeTable& builtin_types() {
    static const TypeTable table{
        &ProbeResponse,
        &ReadyResponse,
        &ErrorResponse,
        &RuleErrorResponse,
        &LoginRequest,
        &CreatePodcastChannelRequest,
        &FiledFolder,
        &WebAuthResponse,
        &SyncAckRequest,
        &RadioStationRequest,
        &CreditDecisionRequest,
        &LibraryEvent,
        &BookmarkItem,
        &PlaylistItem,
        &CreatePlaylistRequest,
        &UpdatePlaylistRequest,
        &MovePlaylistEntryRequest,
        &RemovePlaylistEntryRequest,
        &PlaylistImport,
        &UnresolvedEntry,
        &UnresolvedReason,
        &SmartPlaylistItem,
        &SmartPlaylistRequest,
        &SmartPlaylistPreview,
        &SmartPlaylistPatch,
        &SmartRules,
        &SmartCondition,
        &SmartPreviewRequest,
        &SmartMatch,
        &SmartField,
        &SmartOperator,
        &SmartSort,
        &SmartOrder,
        &DeezerPortraitPick,
        &AlbumDetail,
        &ArtistDetail,
        &ArtistRef,
        &Contributor,
        &ClipSummary,
        &DiscTitle,
        &SongItem,
        &AlbumItem,
        &ReleaseGroup,
        &ArtistItem,
        &ArtistSummary,
        &ArtistEnrichment,
        &EnrichmentState,
        &EnrichedBio,
        &EnrichedImage,
        &EnrichedSimilar,
        &EnrichmentSource,
        &ImageChoices,
        &ImageChoice,
        &ArtistImageCandidate,
        &GenreItem,
        &SearchResult,
        &LyricsList,
        &StructuredLyrics,
        &LyricsLine,
        &AccountRole,
        &AuthUser,
        &AuthTokens,
        &RefreshRequest,
        &ChangePasswordRequest,
        &SessionsEnded,
        &SetupStatusResponse,
        &SetupRequest,
        &SetupResponse,
        &ApiTokenRecord,
        &CreateApiTokenResponse,
        &CreateApiTokenRequest,
        &SetSubsonicCredentialRequest,
        &SubsonicCredentialResponse,
        &StreamTicketResponse,
        &CanvasResponse,
        &UpdateStatus,
        &Channel,
        &UpdateCheckRequest,
        &Manifest,
        &OidcLink,
        &OwnOidcLink,
        &SignInMethods,
        &OidcMethod,
        &OidcStartRequest,
        &OidcPurpose,
        &OidcStartResponse,
        &OidcCompleteRequest,
        &OidcCompleted,
        &OidcLinked,
        &OidcUnlinkRequest,
        &OidcInvitationResponse,
        &OidcSubjectRequest,
        &AuthorizeRequest,
        &AuthorizeResponse,
        &TokenRequest,
        &LastFmAuthorizationResponse,
        &CreateLibraryResponse,
        &FiledTree,
        &AttentionCategory,
        &AttentionCount,
        &AttentionTrack,
        &CreditCandidate,
        &CreditFragment,
        &CreditDecisionKind,
        &CreditDecisionRecord,
        &QualityVerdict,
        &TrackQuality,
        &QualitySummary,
        &QualityAnalysis,
        &AnalysisState,
        &QualityVerdictCount,
        &QualityTrack,
        &TrackQualityDetail,
        &UploadSessionState,
        &TranscodingProfileItem,
        &TranscodingProfileRequest,
        &TranscodingProfiles,
        &PurgeRequest,
        &TrackMetadataPatch,
        &UploadOffer,
        &NegotiateUploadsRequest,
        &UploadDecision,
        &UploadVerdict,
        &CommittedUpload,
        &NegotiateUploadsResponse,
        &UserItem,
        &DeletionProgress,
        &CreateUserRequest,
        &UpdateUserRequest,
        &SubsonicCredentialStatus,
        &TrackRecord,
        &TrackDetail,
        &TrackSourceTags,
        &TrackOverrideValues,
        &TrackOverrides,
        &LibraryVisibility,
        &LibraryRole,
        &LibraryAccess,
        &CreateLibraryRequest,
        &ScanQueuedResponse,
        &ScanJobRecord,
        &ScanErrorFile,
        &ScanHistoryItem,
        &LibraryUpdate,
        &LibraryUpdated,
        &LibrarySettings,
        &DeleteLibraryRequest,
        &LibraryDeleted,
        &LibraryEventPage,
        &LibraryEventAckRequest,
        &SetLibraryMemberRequest,
        &LibraryMember,
        &DiskFolder,
        &DiskTrack,
        &DiskListing,
        &UnavailableTrack,
        &UnavailableTracks,
        &PurgeOutcome,
        &RestoreOutcome,
        &CreateFolderRequest,
        &FolderPatch,
        &FolderRemoved,
        &PlacementRequest,
        &Placed,
        &StarredEntry,
        &RatingRequest,
        &RatingItem,
        &BookmarkRequest,
        &ScrobbleRequest,
        &HistoryItem,
        &NowPlayingEntry,
        &SaveQueueRequest,
        &QueueItem,
        &TranscodeStatusResponse,
        &ScrobbleProvider,
        &ScrobbleLinkState,
        &UncertainScrobble,
        &RetriedScrobbleResponse,
        &LinkScrobbleRequest,
        &ScrobbleDestinationName,
        &ScrobbleUnavailable,
        &SyncChange,
        &SyncPage,
        &ShareResponse,
        &CreateShareRequest,
        &UpdateShareRequest,
        &SyncSnapshot,
        &PodcastChannelItem,
        &PodcastEpisodeItem,
        &PodcastOverview,
        &FeedErrorResponse,
        &RadioStationItem,
        &MixSummary,
        &Mix,
        &ListeningStats,
        &StatsTotals,
        &StatsBucket,
        &StatsBucketSize,
        &TopTrack,
        &PlayMoment,
        &TopAlbum,
        &TopArtist,
        &TopGenre,
    };
    return table;
}

} // namespace tarnwick::openapi
