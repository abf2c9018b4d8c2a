// The client's names for the JSON API's shapes: each one the document's own (generated from
// /openapi.json), and the few shapes of the client's own beside them.
import type { Schema } from './api/schema';

export type ApiErrorBody = Schema<'ErrorResponse'>;

export type ArtistRef = Schema<'ArtistRef'>;

export type Contributor = Schema<'Contributor'>;

export type Song = Schema<'SongItem'>;

export type DiscTitle = Schema<'DiscTitle'>;

export type Album = Schema<'AlbumItem'>;

export type AlbumDetail = Schema<'AlbumDetail'>;

export type Artist = Schema<'ArtistItem'>;

export type ArtistSummary = Schema<'ArtistSummary'>;

export type EnrichmentSource = Schema<'EnrichmentSource'>;

export type ArtistEnrichment = Schema<'ArtistEnrichment'>;

export type ArtistDetail = Schema<'ArtistDetail'>;

export type Genre = Schema<'GenreItem'>;

export type SearchResult = Schema<'SearchResult'>;

/** The orderings the album list offers (`sort`). */
export const albumOrderings = [
    'alphabeticalByName',
    'alphabeticalByArtist',
    'newest',
    'highest',
    'frequent',
    'recent',
    'starred',
    'random',
    'byYear',
    'byGenre',
] as const;
export type AlbumOrdering = (typeof albumOrderings)[number];

/** The orderings the song list offers (`sort`). */
export const songOrderings = [
    'alphabeticalByName',
    'alphabeticalByArtist',
    'alphabeticalByAlbum',
    'newest',
    'highest',
    'frequent',
    'recent',
    'starred',
    'random',
    'byYear',
    'byGenre',
] as const;
export type SongOrdering = (typeof songOrderings)[number];

// ---- Accounts and sign-in ----

export type AuthUser = Schema<'AuthUser'>;

export type WebAuthResponse = Schema<'WebAuthResponse'>;

export type SignInMethods = Schema<'SignInMethods'>;

export type OidcStartResponse = Schema<'OidcStartResponse'>;

export type SetupStatus = Schema<'SetupStatusResponse'>;

export type CreatedLibrary = Schema<'CreateLibraryResponse'>;

export type SetupResponse = Schema<'SetupResponse'>;

// ---- Libraries and scans ----

export type LibraryAccess = Schema<'LibraryAccess'>;

export type Scan = Schema<'ScanJobRecord'>;

// ---- Favourites ----

export type EntityType = 'track' | 'album' | 'artist';

export type StarredEntry = Schema<'StarredEntry'>;

export type RatingItem = Schema<'RatingItem'>;

// ---- Shares ----

export type Share = Schema<'ShareResponse'>;

/** A track of a public share: the song as its owner sees it, with the share's media routes. */
export interface ShareTrack extends Song {
    streamUrl: string;
    coverUrl?: string;
}

export interface SharePagePayload {
    id: string;
    description: string | null;
    expiresAt: number | null;
    visitCount: number;
    tracks: ShareTrack[];
}

export type StreamTicketResponse = Schema<'StreamTicketResponse'>;

// ---- Podcasts, radio, now playing ----

export type PodcastEpisode = Schema<'PodcastEpisodeItem'>;

export type PodcastChannel = Schema<'PodcastChannelItem'>;

export type PodcastOverview = Schema<'PodcastOverview'>;

export type RadioStation = Schema<'RadioStationItem'>;

export type NowPlayingEntry = Schema<'NowPlayingEntry'>;

// ---- My account ----

export type ApiTokenRecord = Schema<'ApiTokenRecord'>;

export type SubsonicCredentialStatus = Schema<'SubsonicCredentialStatus'>;

export type ScrobbleLinkState = Schema<'ScrobbleLinkState'>;

export type ScrobbleDestination = Schema<'ScrobbleDestinationName'>;

export type UncertainScrobble = Schema<'UncertainScrobble'>;

export type TranscodingProfileItem = Schema<'TranscodingProfileItem'>;

export type TranscodingProfiles = Schema<'TranscodingProfiles'>;

export type OwnOidcLink = Schema<'OwnOidcLink'>;

// ---- Administration ----

/** Who the signed-in person is to the administration pages: the account and its libraries. */
export interface Me {
    user: AuthUser;
    libraries: LibraryAccess[];
}

export type OidcLink = Schema<'OidcLink'>;

/** An account as an administrator sees it (`GET /api/v2/admin/users`). */
export type UserItem = Schema<'UserItem'>;

export type OidcInvitationResponse = Schema<'OidcInvitationResponse'>;

export type UpdateManifest = Schema<'Manifest'>;

/** The update check as an administrator sees it (`GET /api/v2/server/update`). */
export type UpdateStatus = Schema<'UpdateStatus'>;
