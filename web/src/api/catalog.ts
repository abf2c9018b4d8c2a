// The catalogue: albums, artists, songs, genres and search.
import { call, callRaw } from './call';
import type { Query } from './schema';

export const listAlbums = (query: Query<'/api/v2/albums'>, signal?: AbortSignal) =>
    call('get', '/api/v2/albums', { query, signal });

export const getAlbum = (albumId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/albums/{album_id}', { params: { album_id: albumId }, signal });

export const listArtists = (query: Query<'/api/v2/artists'>, signal?: AbortSignal) =>
    call('get', '/api/v2/artists', { query, signal });

export const getArtist = (artistId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/artists/{artist_id}', { params: { artist_id: artistId }, signal });

export const artistAlbums = (artistId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/artists/{artist_id}/albums', { params: { artist_id: artistId }, signal });

export const artistTopSongs = (
    artistId: string,
    query: Query<'/api/v2/artists/{artist_id}/top-songs'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/artists/{artist_id}/top-songs', {
        params: { artist_id: artistId },
        query,
        signal,
    });

export const listSongs = (query: Query<'/api/v2/songs'>, signal?: AbortSignal) =>
    call('get', '/api/v2/songs', { query, signal });

/** The first page of a song list as it came, for the length its `x-total-count` header says. */
export const songsAnswer = (query: Query<'/api/v2/songs'>, signal?: AbortSignal) =>
    callRaw('get', '/api/v2/songs', { query, signal });

export const randomSongs = (query: Query<'/api/v2/songs/random'>, signal?: AbortSignal) =>
    call('get', '/api/v2/songs/random', { query, signal });

export const songsByGenre = (query: Query<'/api/v2/songs/by-genre'>, signal?: AbortSignal) =>
    call('get', '/api/v2/songs/by-genre', { query, signal });

export const listGenres = (signal?: AbortSignal) => call('get', '/api/v2/genres', { signal });

export const search = (query: Query<'/api/v2/search'>, signal?: AbortSignal) =>
    call('get', '/api/v2/search', { query, signal });

export const getTrack = (trackId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/tracks/{track_id}', { params: { track_id: trackId }, signal });
