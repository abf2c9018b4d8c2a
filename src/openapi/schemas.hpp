#pragma once

#include "openapi/types.hpp"

// The descriptions of the JSON body types, one constant per type, named after the type. A body
// type that gains endpoints adds its description here (or in a sibling file) and to
// `builtin_types`.
namespace tarnwick::openapi {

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

// Playlist bodies and the playlist import (schemas_playlists.cpp).
extern const TypeSpec CreatePlaylistRequest;
extern const TypeSpec UpdatePlaylistRequest;
extern const TypeSpec MovePlaylistEntryRequest;
extern const TypeSpec RemovePlaylistEntryRequest;
extern const TypeSpec PlaylistImport;
extern const TypeSpec UnresolvedEntry;
extern const TypeSpec UnresolvedReason;

// Smart playlists and their rule language (schemas_playlists.cpp).
extern const TypeSpec SmartPlaylistItem;
extern const TypeSpec SmartPlaylistRequest;
extern const TypeSpec SmartPlaylistPreview;
extern const TypeSpec SmartPlaylistPatch;
extern const TypeSpec SmartRules;
extern const TypeSpec SmartCondition;
extern const TypeSpec SmartPreviewRequest;
extern const TypeSpec SmartMatch;
extern const TypeSpec SmartField;
extern const TypeSpec SmartOperator;
extern const TypeSpec SmartSort;
extern const TypeSpec SmartOrder;
extern const TypeSpec DeezerPortraitPick;
extern const TypeSpec ArtistImageCandidate;

extern const TypeSpec AlbumDetail;
extern const TypeSpec ArtistDetail;

// Catalogue projections (schemas_catalog.cpp).
extern const TypeSpec ArtistRef;
extern const TypeSpec Contributor;
extern const TypeSpec ClipSummary;
extern const TypeSpec CanvasResponse;
// The update check.
extern const TypeSpec UpdateStatus;
extern const TypeSpec Channel;
extern const TypeSpec UpdateCheckRequest;
extern const TypeSpec Manifest;
extern const TypeSpec DiscTitle;
extern const TypeSpec SongItem;
extern const TypeSpec AlbumItem;
extern const TypeSpec ReleaseGroup;
extern const TypeSpec ArtistItem;
extern const TypeSpec ArtistSummary;
extern const TypeSpec ArtistEnrichment;
extern const TypeSpec EnrichmentState;
extern const TypeSpec EnrichedBio;
extern const TypeSpec EnrichedImage;
extern const TypeSpec EnrichedSimilar;
extern const TypeSpec EnrichmentSource;
extern const TypeSpec ImageChoices;
extern const TypeSpec ImageChoice;
extern const TypeSpec GenreItem;
extern const TypeSpec SearchResult;
extern const TypeSpec LyricsList;
extern const TypeSpec StructuredLyrics;
extern const TypeSpec LyricsLine;

// Credentials, library, upload and quality bodies, and decoded requests
// (schemas_accounts.cpp).
extern const TypeSpec AccountRole;
extern const TypeSpec AuthUser;
extern const TypeSpec AuthTokens;
extern const TypeSpec ChangePasswordRequest;
extern const TypeSpec SessionsEnded;
extern const TypeSpec RefreshRequest;
extern const TypeSpec SetupStatusResponse;
extern const TypeSpec SetupRequest;
extern const TypeSpec SetupResponse;
extern const TypeSpec ApiTokenRecord;
extern const TypeSpec CreateApiTokenResponse;
extern const TypeSpec CreateApiTokenRequest;
extern const TypeSpec SetSubsonicCredentialRequest;
extern const TypeSpec SubsonicCredentialResponse;
extern const TypeSpec StreamTicketResponse;
extern const TypeSpec OidcLink;
extern const TypeSpec OwnOidcLink;
extern const TypeSpec LastFmAuthorizationResponse;
extern const TypeSpec CreateLibraryResponse;
extern const TypeSpec FiledTree;
extern const TypeSpec AttentionCategory;
extern const TypeSpec AttentionCount;
extern const TypeSpec AttentionTrack;
extern const TypeSpec CreditCandidate;
extern const TypeSpec CreditFragment;
extern const TypeSpec CreditDecisionKind;
extern const TypeSpec CreditDecisionRecord;
extern const TypeSpec QualityVerdict;
extern const TypeSpec TrackQuality;
extern const TypeSpec QualityVerdictCount;
extern const TypeSpec QualitySummary;
extern const TypeSpec AnalysisState;
extern const TypeSpec QualityAnalysis;
extern const TypeSpec QualityTrack;
extern const TypeSpec TrackQualityDetail;
extern const TypeSpec UploadSessionState;
extern const TypeSpec TranscodingProfileItem;
extern const TypeSpec TranscodingProfileRequest;
extern const TypeSpec TranscodingProfiles;
extern const TypeSpec PurgeRequest;
extern const TypeSpec TrackMetadataPatch;
extern const TypeSpec UploadOffer;
extern const TypeSpec NegotiateUploadsRequest;
extern const TypeSpec UploadDecision;
extern const TypeSpec UploadVerdict;
extern const TypeSpec CommittedUpload;
extern const TypeSpec NegotiateUploadsResponse;

// Sign-in through the identity provider, identity links and the OAuth grant
// (schemas_oidc.cpp).
extern const TypeSpec SignInMethods;
extern const TypeSpec OidcMethod;
extern const TypeSpec OidcStartRequest;
extern const TypeSpec OidcPurpose;
extern const TypeSpec OidcStartResponse;
extern const TypeSpec OidcCompleteRequest;
extern const TypeSpec OidcCompleted;
extern const TypeSpec OidcLinked;
extern const TypeSpec OidcUnlinkRequest;
extern const TypeSpec OidcInvitationResponse;
extern const TypeSpec OidcSubjectRequest;
extern const TypeSpec AuthorizeRequest;
extern const TypeSpec AuthorizeResponse;
extern const TypeSpec TokenRequest;

// Account administration (schemas_admin.cpp).
extern const TypeSpec UserItem;
extern const TypeSpec DeletionProgress;
extern const TypeSpec CreateUserRequest;
extern const TypeSpec UpdateUserRequest;
extern const TypeSpec SubsonicCredentialStatus;
// Tracks, their corrections and lyrics (schemas_tracks.cpp).
extern const TypeSpec TrackRecord;
extern const TypeSpec TrackDetail;
extern const TypeSpec TrackSourceTags;
extern const TypeSpec TrackOverrideValues;
extern const TypeSpec TrackOverrides;

// Libraries and scans (schemas_libraries.cpp).
extern const TypeSpec LibraryVisibility;
extern const TypeSpec LibraryRole;
extern const TypeSpec LibraryAccess;
extern const TypeSpec CreateLibraryRequest;
extern const TypeSpec ScanQueuedResponse;
extern const TypeSpec ScanJobRecord;
extern const TypeSpec ScanErrorFile;
extern const TypeSpec ScanHistoryItem;
// Library administration (schemas_libraries.cpp).
extern const TypeSpec LibraryUpdate;
extern const TypeSpec LibraryUpdated;
extern const TypeSpec LibrarySettings;
extern const TypeSpec DeleteLibraryRequest;
extern const TypeSpec LibraryDeleted;
extern const TypeSpec LibraryEventPage;
extern const TypeSpec LibraryEventAckRequest;
extern const TypeSpec SetLibraryMemberRequest;
extern const TypeSpec LibraryMember;
extern const TypeSpec DiskFolder;
extern const TypeSpec DiskTrack;
extern const TypeSpec DiskListing;
extern const TypeSpec UnavailableTrack;
extern const TypeSpec UnavailableTracks;
extern const TypeSpec PurgeOutcome;
extern const TypeSpec RestoreOutcome;

// Library folders (schemas_folders.cpp).
extern const TypeSpec CreateFolderRequest;
extern const TypeSpec FolderPatch;
extern const TypeSpec FolderRemoved;
extern const TypeSpec PlacementRequest;
extern const TypeSpec Placed;

// Stars, ratings and bookmark bodies (schemas_user_data.cpp).
extern const TypeSpec StarredEntry;
extern const TypeSpec RatingRequest;
extern const TypeSpec RatingItem;
extern const TypeSpec BookmarkRequest;
// Play reports, history, now playing, the queue and the transcoding status.
extern const TypeSpec ScrobbleRequest;
extern const TypeSpec HistoryItem;
extern const TypeSpec NowPlayingEntry;
extern const TypeSpec SaveQueueRequest;
extern const TypeSpec QueueItem;
extern const TypeSpec TranscodeStatusResponse;

// Mixes and listening statistics (schemas_discovery.cpp).
extern const TypeSpec MixSummary;
extern const TypeSpec Mix;
extern const TypeSpec ListeningStats;
extern const TypeSpec StatsTotals;
extern const TypeSpec StatsBucket;
extern const TypeSpec StatsBucketSize;
extern const TypeSpec TopTrack;
extern const TypeSpec PlayMoment;
extern const TypeSpec TopAlbum;
extern const TypeSpec TopArtist;
extern const TypeSpec TopGenre;

// Scrobbling (schemas_scrobbling.cpp).
extern const TypeSpec ScrobbleProvider;
extern const TypeSpec ScrobbleLinkState;
extern const TypeSpec UncertainScrobble;
extern const TypeSpec RetriedScrobbleResponse;
extern const TypeSpec LinkScrobbleRequest;
extern const TypeSpec ScrobbleDestinationName;
extern const TypeSpec ScrobbleUnavailable;

// Client sync (schemas_sync.cpp).
extern const TypeSpec SyncChange;
extern const TypeSpec SyncPage;
extern const TypeSpec ShareResponse;
extern const TypeSpec CreateShareRequest;
extern const TypeSpec UpdateShareRequest;
extern const TypeSpec SyncSnapshot;

// Podcasts and radio stations (schemas_podcasts.cpp).
extern const TypeSpec PodcastChannelItem;
extern const TypeSpec PodcastEpisodeItem;
extern const TypeSpec PodcastOverview;
extern const TypeSpec RadioStationItem;
extern const TypeSpec FeedErrorResponse;

// Every description above, by name.
const TypeTable& builtin_types();

} // namespace tarnwick::openapi
