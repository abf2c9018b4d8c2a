// What each account keeps of its own: favourites, ratings, bookmarks, the saved queue, the
// history, scrobbles, and who is playing what now.
import { call } from './call';
import type { Query, RequestBody } from './schema';

type EntityType = 'track' | 'album' | 'artist';

export const listFavourites = (signal?: AbortSignal) =>
    call('get', '/api/v2/favorites', { signal });

export const setFavourite = (entityType: EntityType, entityId: string, on: boolean) =>
    call(on ? 'put' : 'delete', '/api/v2/favorites/{entity_type}/{entity_id}', {
        params: { entity_type: entityType, entity_id: entityId },
    });

export const setRating = (
    entityType: EntityType,
    entityId: string,
    body: RequestBody<'/api/v2/ratings/{entity_type}/{entity_id}', 'put'>,
) =>
    call('put', '/api/v2/ratings/{entity_type}/{entity_id}', {
        params: { entity_type: entityType, entity_id: entityId },
        body,
    });

export const listBookmarks = (signal?: AbortSignal) => call('get', '/api/v2/bookmarks', { signal });

export const setBookmark = (
    trackId: string,
    body: RequestBody<'/api/v2/bookmarks/{track_id}', 'put'>,
) => call('put', '/api/v2/bookmarks/{track_id}', { params: { track_id: trackId }, body });

export const deleteBookmark = (trackId: string) =>
    call('delete', '/api/v2/bookmarks/{track_id}', { params: { track_id: trackId } });

export const savedQueue = () => call('get', '/api/v2/queue');

export const saveQueue = (body: RequestBody<'/api/v2/queue', 'put'>) =>
    call('put', '/api/v2/queue', { body });

export const listHistory = (query: Query<'/api/v2/history'>, signal?: AbortSignal) =>
    call('get', '/api/v2/history', { query, signal });

export const nowPlaying = (signal?: AbortSignal) => call('get', '/api/v2/now-playing', { signal });

export const scrobble = (body: RequestBody<'/api/v2/scrobbles', 'post'>) =>
    call('post', '/api/v2/scrobbles', { body });
