// Mixes, similar songs and listening statistics.
import { call } from './call';
import type { Query } from './schema';

export const listMixes = (query: Query<'/api/v2/mixes'>, signal?: AbortSignal) =>
    call('get', '/api/v2/mixes', { query, signal });

export const getMix = (mixId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/mixes/{mix_id}', { params: { mix_id: mixId }, signal });

export const similarSongs = (
    id: string,
    query: Query<'/api/v2/similar-songs/{id}'>,
    signal?: AbortSignal,
) => call('get', '/api/v2/similar-songs/{id}', { params: { id }, query, signal });

export const listeningStats = (query: Query<'/api/v2/stats'>, signal?: AbortSignal) =>
    call('get', '/api/v2/stats', { query, signal });
