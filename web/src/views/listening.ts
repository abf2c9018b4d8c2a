// The shapes of the listener's own collections as the JSON API writes them (playlists, smart
// playlists, history, statistics, mixes, bookmarks), and the small calls several views share.
import { api, query } from '../api';
import { date } from '../i18n';
import type { Album, ArtistRef, Song } from '../types';

export interface Playlist {
    id: string;
    owner_id: string;
    owner_username: string;
    name: string;
    comment: string | null;
    public: boolean;
    created_at: number;
    updated_at: number;
    songs: Song[];
}

export interface UnresolvedEntry {
    line: number;
    entry: string;
    title: string | null;
    reason: 'no-match' | 'ambiguous' | 'not-a-path' | 'duplicate' | string;
}

export interface PlaylistImport {
    playlist: Playlist | null;
    name: string;
    encoding: string;
    entries: number;
    resolved: number;
    unresolved: UnresolvedEntry[];
}

export interface SmartCondition {
    field: string;
    operator: string;
    value: unknown;
}

export interface SmartRules {
    match: 'all' | 'any';
    conditions: SmartCondition[];
    sort: string | null;
    order: 'asc' | 'desc';
    limit: number | null;
}

export interface SmartPlaylist {
    id: string;
    owner_id: string;
    owner_username: string;
    name: string;
    comment: string | null;
    public: boolean;
    rules: SmartRules;
    created_at: number;
    updated_at: number;
    evaluated_at: number | null;
    song_count: number | null;
    duration_ms: number | null;
    songs?: Song[] | null;
}

export interface SmartPreview {
    song_count: number;
    duration_ms: number;
    songs: Song[];
}

export interface HistoryItem {
    track_id: string;
    submission: boolean;
    played_at: number;
}

export interface StatsBucket {
    label: string;
    plays: number;
    listening_ms: number;
}

export interface ListeningStats {
    period: string;
    from: number | null;
    bucket: string;
    totals: {
        plays: number;
        listening_ms: number;
        tracks: number;
        albums: number;
        artists: number;
    };
    top_tracks: Array<{ song: Song; plays: number }>;
    top_albums: Array<{ album: Album; plays: number }>;
    top_artists: Array<{ artist: ArtistRef; artwork_hash: string | null; plays: number }>;
    top_genres: Array<{ name: string; plays: number }>;
    timeline: StatsBucket[];
    first_play: { song: Song; played_at: number } | null;
    last_play: { song: Song; played_at: number } | null;
}

export interface MixSummary {
    id: string;
    kind: string;
    genre: string | null;
    decade: number | null;
    track_count: number;
    artwork_hashes: string[];
    name?: string;
    title?: string;
}

export interface Mix extends MixSummary {
    songs: Song[];
}

export interface Bookmark {
    position_ms: number;
    comment: string | null;
    created_at: number;
    updated_at: number;
    song: Song;
}

/** The playlists this account may add to (its own), newest change first. */
export async function ownPlaylists(
    userId: string | undefined,
    signal?: AbortSignal,
): Promise<Playlist[]> {
    const all = await api<Playlist[]>('/api/v2/playlists' + query({ include_public: false }), {
        signal,
    });
    return all.filter((p) => !userId || p.owner_id === userId);
}

export function addToPlaylist(id: string, trackIds: string[]): Promise<Playlist> {
    return api<Playlist>(`/api/v2/playlists/${encodeURIComponent(id)}`, {
        method: 'PATCH',
        body: { add: trackIds },
    });
}

export function dateTime(ms: number): string {
    return date(ms, { dateStyle: 'medium', timeStyle: 'short' });
}
