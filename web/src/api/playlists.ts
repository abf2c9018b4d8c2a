// Playlists, their entries, imports and exports, and smart playlists.
import { call, callRaw } from './call';
import type { Query, RequestBody } from './schema';

export const listPlaylists = (query: Query<'/api/v2/playlists'>, signal?: AbortSignal) =>
    call('get', '/api/v2/playlists', { query, signal });

export const createPlaylist = (body: RequestBody<'/api/v2/playlists', 'post'>) =>
    call('post', '/api/v2/playlists', { body });

export const getPlaylist = (playlistId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/playlists/{playlist_id}', {
        params: { playlist_id: playlistId },
        signal,
    });

export const updatePlaylist = (
    playlistId: string,
    body: RequestBody<'/api/v2/playlists/{playlist_id}', 'patch'>,
) =>
    call('patch', '/api/v2/playlists/{playlist_id}', { params: { playlist_id: playlistId }, body });

export const movePlaylistEntry = (
    playlistId: string,
    body: RequestBody<'/api/v2/playlists/{playlist_id}/move', 'post'>,
) =>
    call('post', '/api/v2/playlists/{playlist_id}/move', {
        params: { playlist_id: playlistId },
        body,
    });

export const removePlaylistEntry = (
    playlistId: string,
    body: RequestBody<'/api/v2/playlists/{playlist_id}/remove', 'post'>,
) =>
    call('post', '/api/v2/playlists/{playlist_id}/remove', {
        params: { playlist_id: playlistId },
        body,
    });

/** The playlist as an M3U8 file. */
export const exportPlaylist = (playlistId: string) =>
    callRaw('get', '/api/v2/playlists/{playlist_id}/export', {
        params: { playlist_id: playlistId },
        headers: { accept: 'audio/x-mpegurl' },
    });

export const importPlaylist = (query: Query<'/api/v2/playlists/import', 'post'>, file: Blob) =>
    call('post', '/api/v2/playlists/import', {
        query,
        body: file,
        headers: { 'content-type': 'audio/x-mpegurl' },
    });

export const deletePlaylist = (playlistId: string, keepalive = false) =>
    call('delete', '/api/v2/playlists/{playlist_id}', {
        params: { playlist_id: playlistId },
        keepalive,
    });

export const listSmartPlaylists = (signal?: AbortSignal) =>
    call('get', '/api/v2/smart-playlists', { signal });

export const createSmartPlaylist = (body: RequestBody<'/api/v2/smart-playlists', 'post'>) =>
    call('post', '/api/v2/smart-playlists', { body });

export const previewSmartPlaylist = (
    body: RequestBody<'/api/v2/smart-playlists/preview', 'post'>,
    signal?: AbortSignal,
) => call('post', '/api/v2/smart-playlists/preview', { body, signal });

export const getSmartPlaylist = (playlistId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/smart-playlists/{playlist_id}', {
        params: { playlist_id: playlistId },
        signal,
    });

export const updateSmartPlaylist = (
    playlistId: string,
    body: RequestBody<'/api/v2/smart-playlists/{playlist_id}', 'patch'>,
) =>
    call('patch', '/api/v2/smart-playlists/{playlist_id}', {
        params: { playlist_id: playlistId },
        body,
    });

export const deleteSmartPlaylist = (playlistId: string, keepalive = false) =>
    call('delete', '/api/v2/smart-playlists/{playlist_id}', {
        params: { playlist_id: playlistId },
        keepalive,
    });
