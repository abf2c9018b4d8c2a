// The JSON API's shapes as the server writes them (member names exactly as in /openapi.json).

export interface ApiErrorBody {
    code: string;
    message: string;
}

export interface ArtistRef {
    id: string;
    name: string;
}

export interface Contributor {
    role: string;
    sub_role: string | null;
    artist: ArtistRef;
}

export interface Song {
    id: string;
    library_id: string;
    album_id: string | null;
    title: string;
    album: string | null;
    artist: string | null;
    artist_id: string | null;
    genre: string | null;
    year: number | null;
    track: number | null;
    disc: number | null;
    duration_ms: number;
    bitrate: number | null;
    codec: string | null;
    suffix: string;
    size: number;
    artwork_hash: string | null;
    full_hash?: string;
    created_at: number;
    starred_at?: number | null;
    user_rating?: number | null;
    sample_rate: number | null;
    channels: number | null;
    bit_depth: number | null;
    play_count?: number;
    last_played_at?: number | null;
    artists: ArtistRef[];
    genres: string[];
    album_artist: string | null;
    album_artist_id: string | null;
    album_artists: ArtistRef[];
    contributors: Contributor[];
    musicbrainz_id: string | null;
    replay_gain_track_gain: number | null;
    replay_gain_track_peak: number | null;
    replay_gain_album_gain: number | null;
    replay_gain_album_peak: number | null;
    bpm: number | null;
    sort_name: string | null;
    comment: string | null;
    isrc: string[];
    moods: string[];
    explicit_status: string | null;
    clip?: { format: string; byte_size: number } | null;
}

export interface DiscTitle {
    disc: number;
    title: string;
}

export interface Album {
    id: string;
    library_id: string;
    title: string;
    artist: string | null;
    artist_id: string | null;
    artwork_hash: string | null;
    year: number | null;
    is_compilation: boolean;
    musicbrainz_id: string | null;
    sort_name: string | null;
    artists: ArtistRef[];
    genres: string[];
    original_release_date: string | null;
    release_date: string | null;
    release_types: string[];
    release_group: string;
    record_labels: string[];
    disc_titles: DiscTitle[];
    created_at: number;
    starred_at: number | null;
    user_rating: number | null;
    play_count: number;
    last_played_at: number | null;
    song_count: number;
    duration_ms: number;
}

export interface AlbumDetail extends Album {
    songs: Song[];
}

export interface Artist {
    id: string;
    library_id: string;
    name: string;
    artwork_hash: string | null;
    musicbrainz_id: string | null;
    sort_name: string | null;
    starred_at: number | null;
    user_rating: number | null;
    roles: string[];
}

export interface ArtistSummary extends Artist {
    album_count: number;
}

export interface EnrichmentSource {
    provider: string;
    fetched_at: number;
}

export interface ArtistEnrichment {
    state: 'disabled' | 'pending' | 'ready' | 'none' | string;
    bio?: { summary: string | null; full: string | null; source: EnrichmentSource } | null;
    image?: { artwork_hash: string; source: EnrichmentSource } | null;
    banner?: { artwork_hash: string; source: EnrichmentSource } | null;
    similar?: { artists: ArtistRef[]; source: EnrichmentSource } | null;
}

export interface ArtistDetail extends Artist {
    album_count: number;
    albums: Album[];
    appears_on?: Album[];
    enrichment?: ArtistEnrichment;
    banner_hash?: string;
}

export interface Genre {
    name: string;
    song_count: number;
    album_count: number;
}

export interface SearchResult {
    artists: Artist[];
    albums: Album[];
    songs: Song[];
}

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

export interface AuthUser {
    id: string;
    username: string;
    role: 'admin' | 'user' | string;
    scopes?: string[];
}

export interface WebAuthResponse {
    access_token: string;
    token_type: string;
    expires_in: number;
    user: AuthUser;
    device_id: string;
    return_to?: string;
}

export interface SignInMethods {
    password: boolean;
    oidc: { name: string; available_here: boolean } | null;
}

export interface OidcStartResponse {
    redirect_to: string;
    state: string;
    flow: string;
    binding: string;
    expires_at: number;
}

export interface SetupStatus {
    required: boolean;
    /** The server was started with a music folder: the first library is made of it. */
    music_folder_set?: boolean;
    /** The setup token's file in the server's data folder, while it may be used. */
    setup_token_file?: string | null;
}

export interface CreatedLibrary {
    library_id: string;
    scan_id: string;
}

export interface SetupResponse {
    user_id: string;
    library: CreatedLibrary | null;
}

// ---- Libraries and scans ----

export interface LibraryAccess {
    id: string;
    name: string;
    visibility: 'private' | 'shared' | string;
    role: string;
    last_scan_started_at: number | null;
    last_scan_completed_at: number | null;
    accepts_uploads: boolean;
    accepts_canvas: boolean;
    follow_links: boolean;
    events_cursor: number;
}

export interface Scan {
    id: string;
    library_id: string;
    status: 'queued' | 'running' | 'completed' | 'failed' | string;
    total_files: number;
    processed_files: number;
    added: number;
    updated: number;
    moved: number;
    skipped: number;
    unavailable: number;
    errors: number;
    excluded: number;
    skipped_links: number;
    current_path: string | null;
    message: string | null;
}

// ---- Favourites ----

export type EntityType = 'track' | 'album' | 'artist';

export interface StarredEntry {
    entity_type: EntityType;
    entity_id: string;
    starred_at: number;
}

export interface RatingItem {
    entity_type: EntityType;
    entity_id: string;
    rating: number;
    updated_at: number;
}

// ---- Shares ----

export interface Share {
    id: string;
    url?: string;
    description: string | null;
    expires_at: number | null;
    created_at: number;
    visit_count: number;
    max_visits: number | null;
    track_ids: string[];
}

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

export interface StreamTicketResponse {
    url: string;
    expires_at: number;
}

// ---- Podcasts, radio, now playing ----

export interface PodcastEpisode {
    id: string;
    channel_id: string;
    channel_title: string;
    artwork_hash: string | null;
    title: string;
    description: string | null;
    published_at: number | null;
    duration_ms: number | null;
    status: 'new' | 'downloading' | 'completed' | 'error' | 'deleted' | string;
    error: string | null;
    size: number | null;
    suffix: string | null;
    content_type: string | null;
    position_ms: number | null;
    created_at: number;
}

export interface PodcastChannel {
    id: string;
    url: string | null;
    title: string;
    description: string | null;
    site_url: string | null;
    image_url: string | null;
    artwork_hash: string | null;
    status: string;
    error: string | null;
    created_at: number;
    refreshed_at: number | null;
    episode_count: number;
    episodes: PodcastEpisode[] | null;
}

export interface PodcastOverview {
    enabled: boolean;
    can_manage: boolean;
    channels: PodcastChannel[];
}

export interface RadioStation {
    id: string;
    name: string;
    stream_url: string;
    homepage_url: string | null;
    image_url: string | null;
    artwork_hash: string | null;
    created_at: number;
    updated_at: number;
}

export interface NowPlayingEntry {
    username: string;
    song: Song;
    started_at: number;
}

// ---- My account ----

export interface ApiTokenRecord {
    id: string;
    name: string;
    scopes: string[];
    expires_at: number | null;
    created_at: number;
    last_used_at: number | null;
    revoked_at: number | null;
}

export interface SubsonicCredentialStatus {
    created_at: number;
    updated_at: number;
}

export interface ScrobbleLinkState {
    provider: string;
    destination: string;
    health: 'healthy' | 'degraded' | 'broken' | string;
    pending: number;
    retrying: number;
    uncertain: number;
    oldest_pending_at: number | null;
    last_success_at: number | null;
    last_failure: string | null;
}

export interface ScrobbleDestination {
    provider: string;
    destination: string;
    available: boolean;
    unavailable?: string | null;
}

export interface UncertainScrobble {
    id: string;
    provider: string;
    destination: string;
    played_at: number;
    attempts: number;
    last_failure: string | null;
    updated_at: number;
}

export interface TranscodingProfileItem {
    client: string | null;
    format: string;
    bitrate: number | null;
    updated_at: number;
}

export interface TranscodingProfiles {
    profiles: TranscodingProfileItem[];
    seen_clients: string[];
}

export interface OwnOidcLink {
    provider: string;
    link: { subject: string; linked_at: number; last_sign_in_at: number | null } | null;
    created_by_provider: boolean;
}

// ---- Administration ----

/** Who the signed-in person is to the administration pages: the account and its libraries. */
export interface Me {
    user: AuthUser;
    libraries: LibraryAccess[];
}

export interface OidcLink {
    subject: string;
    linked_at: number;
    last_sign_in_at?: number | null;
}

/** An account as an administrator sees it (`GET /api/v2/admin/users`). */
export interface UserItem {
    id: string;
    username: string;
    role: 'admin' | 'user';
    disabled: boolean;
    has_subsonic_credential: boolean;
    folder_ids: string[];
    created_by_provider: boolean;
    role_managed_by_provider: boolean;
    oidc?: OidcLink | null;
}

export interface OidcInvitationResponse {
    address: string;
    expires_at: number;
}

export interface UpdateManifest {
    version: string;
    tag: string;
    published_at: string;
    page: string;
    notes?: string | null;
}

/** The update check as an administrator sees it (`GET /api/v2/server/update`). */
export interface UpdateStatus {
    policy: 'ask' | 'on' | 'off' | string;
    enabled: boolean;
    current: string;
    channel: 'stable' | 'beta' | string;
    update_available: boolean;
    decision?: boolean | null;
    checked_at?: number | null;
    failure?: string | null;
    latest?: UpdateManifest | null;
}
