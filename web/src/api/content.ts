// Corrections a library's maintainers make: a track's tags and overrides, its lyrics, canvas and
// clip, an artist's images, the tracks that need attention, credit decisions and the quality
// analysis.
import { call, callRaw } from './call';
import type { Query, RequestBody } from './schema';

const octets = { 'content-type': 'application/octet-stream' };

export const updateTrack = (
    trackId: string,
    body: RequestBody<'/api/v2/tracks/{track_id}', 'patch'>,
) => call('patch', '/api/v2/tracks/{track_id}', { params: { track_id: trackId }, body });

export const trackOverrides = (trackId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/tracks/{track_id}/overrides', { params: { track_id: trackId }, signal });

export const putTrackLyrics = (trackId: string, format: string, file: Blob) =>
    call('put', '/api/v2/tracks/{track_id}/lyrics/{format}', {
        params: { track_id: trackId, format },
        body: file,
        headers: octets,
    });

export const deleteTrackLyrics = (trackId: string, format: string) =>
    call('delete', '/api/v2/tracks/{track_id}/lyrics/{format}', {
        params: { track_id: trackId, format },
    });

export const canvasTicket = (trackId: string, signal?: AbortSignal) =>
    call('post', '/api/v2/tracks/{track_id}/canvas-ticket', {
        params: { track_id: trackId },
        signal,
    });

export const putCanvas = (trackId: string, file: Blob) =>
    call('put', '/api/v2/tracks/{track_id}/canvas', {
        params: { track_id: trackId },
        body: file,
        headers: octets,
    });

export const deleteCanvas = (trackId: string) =>
    call('delete', '/api/v2/tracks/{track_id}/canvas', { params: { track_id: trackId } });

export const clipTicket = (trackId: string) =>
    call('post', '/api/v2/tracks/{track_id}/clip-ticket', { params: { track_id: trackId } });

export const putArtistImage = (artistId: string, kind: string, file: Blob) =>
    call('put', '/api/v2/artists/{artist_id}/image/{kind}', {
        params: { artist_id: artistId, kind },
        body: file,
        headers: octets,
    });

export const deleteArtistImage = (artistId: string, kind: string) =>
    call('delete', '/api/v2/artists/{artist_id}/image/{kind}', {
        params: { artist_id: artistId, kind },
    });

export const artistImageCandidates = (
    artistId: string,
    query: Query<'/api/v2/artists/{artist_id}/image/candidates'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/artists/{artist_id}/image/candidates', {
        params: { artist_id: artistId },
        query,
        signal,
    });

export const putDeezerPortrait = (
    artistId: string,
    body: RequestBody<'/api/v2/artists/{artist_id}/image/portrait/deezer', 'put'>,
) =>
    call('put', '/api/v2/artists/{artist_id}/image/portrait/deezer', {
        params: { artist_id: artistId },
        body,
    });

export const attentionSummary = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/attention', {
        params: { library_id: libraryId },
        signal,
    });

export const attentionTracks = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/attention/tracks'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/attention/tracks', {
        params: { library_id: libraryId },
        query,
        signal,
    });

export const attentionCredits = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/attention/credits', {
        params: { library_id: libraryId },
        signal,
    });

export const creditDecisions = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/credit-decisions', {
        params: { library_id: libraryId },
        signal,
    });

export const decideCredit = (
    libraryId: string,
    body: RequestBody<'/api/v2/libraries/{library_id}/credit-decisions', 'post'>,
) =>
    call('post', '/api/v2/libraries/{library_id}/credit-decisions', {
        params: { library_id: libraryId },
        body,
    });

export const removeCreditDecision = (libraryId: string, decisionId: string) =>
    call('delete', '/api/v2/libraries/{library_id}/credit-decisions/{decision_id}', {
        params: { library_id: libraryId, decision_id: decisionId },
    });

export const qualitySummary = (libraryId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/libraries/{library_id}/quality', {
        params: { library_id: libraryId },
        signal,
    });

export const qualityTracks = (
    libraryId: string,
    query: Query<'/api/v2/libraries/{library_id}/quality/tracks'>,
    signal?: AbortSignal,
) =>
    call('get', '/api/v2/libraries/{library_id}/quality/tracks', {
        params: { library_id: libraryId },
        query,
        signal,
    });

export const requestQualityAnalysis = (libraryId: string) =>
    call('post', '/api/v2/libraries/{library_id}/quality/analysis', {
        params: { library_id: libraryId },
    });

export const trackQuality = (trackId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/tracks/{track_id}/quality', { params: { track_id: trackId }, signal });

/** The track's spectrogram image as it came. */
export const trackSpectrogram = (trackId: string, signal?: AbortSignal) =>
    callRaw('get', '/api/v2/tracks/{track_id}/spectrogram', {
        params: { track_id: trackId },
        signal,
    });
