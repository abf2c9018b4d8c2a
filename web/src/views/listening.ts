// The listener's own collections by the names these views give them (playlists, smart
// playlists, history, statistics, mixes, bookmarks), and the small calls several views share.
import { listPlaylists, updatePlaylist } from '../api/playlists';
import { date } from '../i18n';
import type { Schema } from '../api/schema';

export type Playlist = Schema<'PlaylistItem'>;
export type UnresolvedEntry = Schema<'UnresolvedEntry'>;
export type PlaylistImport = Schema<'PlaylistImport'>;
export type SmartCondition = Schema<'SmartCondition'>;
export type SmartRules = Schema<'SmartRules'>;
export type SmartPlaylist = Schema<'SmartPlaylistItem'>;
export type SmartPreview = Schema<'SmartPlaylistPreview'>;
export type HistoryItem = Schema<'HistoryItem'>;
export type StatsBucket = Schema<'StatsBucket'>;
export type ListeningStats = Schema<'ListeningStats'>;
export type MixSummary = Schema<'MixSummary'>;
export type Mix = Schema<'Mix'>;
export type Bookmark = Schema<'BookmarkItem'>;

/** The playlists this account may add to (its own), newest change first. */
export async function ownPlaylists(
    userId: string | undefined,
    signal?: AbortSignal,
): Promise<Playlist[]> {
    const all = await listPlaylists({ include_public: false }, signal);
    return all.filter((p) => !userId || p.owner_id === userId);
}

export function addToPlaylist(id: string, trackIds: string[]): Promise<Playlist> {
    return updatePlaylist(id, { add: trackIds });
}

export function dateTime(ms: number): string {
    return date(ms, { dateStyle: 'medium', timeStyle: 'short' });
}
