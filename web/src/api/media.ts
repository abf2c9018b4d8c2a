// Media: artwork, stream and clip tickets, lyrics. The browser plays a stream from the ticket's
// address itself; these are the calls that come before.
import { callRaw, call } from './call';
import type { Query } from './schema';

/** A cover as its bytes (the bearer goes along, so an `<img>` cannot load it itself). */
export const artwork = (artworkId: string, query: Query<'/api/v2/artwork/{artwork_id}'> = {}) =>
    callRaw('get', '/api/v2/artwork/{artwork_id}', {
        params: { artwork_id: artworkId },
        query,
    });

/** The ticket's answer itself, whose `date` header dates the ticket. */
export const streamTicket = (trackId: string) =>
    callRaw('post', '/api/v2/tracks/{track_id}/stream-ticket', { params: { track_id: trackId } });

export const trackLyrics = (trackId: string, signal?: AbortSignal) =>
    call('get', '/api/v2/tracks/{track_id}/lyrics', { params: { track_id: trackId }, signal });

/** The stored lyrics file as it was uploaded. */
export const trackLyricsFile = (trackId: string) =>
    callRaw('get', '/api/v2/tracks/{track_id}/lyrics/file', {
        params: { track_id: trackId },
        headers: { accept: '*/*' },
    });
