// Podcast channels and episodes, and radio stations.
import { call } from './call';
import type { Query, RequestBody } from './schema';

export const podcastOverview = (signal?: AbortSignal) =>
    call('get', '/api/v2/podcasts', { signal });

export const subscribePodcast = (body: RequestBody<'/api/v2/podcasts', 'post'>) =>
    call('post', '/api/v2/podcasts', { body });

export const refreshPodcasts = () => call('post', '/api/v2/podcasts/refresh');

export const getPodcastChannel = (channelId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/podcasts/{channel_id}', { params: { channel_id: channelId }, signal });

export const unsubscribePodcast = (channelId: string) =>
    call('delete', '/api/v2/podcasts/{channel_id}', { params: { channel_id: channelId } });

export const newestEpisodes = (
    query: Query<'/api/v2/podcast-episodes/newest'>,
    signal?: AbortSignal,
) => call('get', '/api/v2/podcast-episodes/newest', { query, signal });

export const downloadEpisode = (episodeId: string) =>
    call('post', '/api/v2/podcast-episodes/{episode_id}/download', {
        params: { episode_id: episodeId },
    });

export const deleteEpisode = (episodeId: string) =>
    call('delete', '/api/v2/podcast-episodes/{episode_id}', {
        params: { episode_id: episodeId },
    });

export const listRadioStations = (signal?: AbortSignal) =>
    call('get', '/api/v2/radio-stations', { signal });

export const createRadioStation = (body: RequestBody<'/api/v2/radio-stations', 'post'>) =>
    call('post', '/api/v2/radio-stations', { body });

export const replaceRadioStation = (
    stationId: string,
    body: RequestBody<'/api/v2/radio-stations/{station_id}', 'put'>,
) =>
    call('put', '/api/v2/radio-stations/{station_id}', { params: { station_id: stationId }, body });

export const deleteRadioStation = (stationId: string) =>
    call('delete', '/api/v2/radio-stations/{station_id}', { params: { station_id: stationId } });
