// Shares: the owner's calls, and the public share page with its media routes. The public routes
// (`/share/...`) are not part of the JSON API's document, so their paths are written here by hand.
import { api } from '../api';
import type { SharePagePayload } from '../types';
import { call } from './call';
import type { RequestBody } from './schema';

export const listShares = (signal?: AbortSignal) => call('get', '/api/v2/shares', { signal });

export const createShare = (body: RequestBody<'/api/v2/shares', 'post'>) =>
    call('post', '/api/v2/shares', { body });

export const updateShare = (
    shareId: string,
    body: RequestBody<'/api/v2/shares/{share_id}', 'patch'>,
) => call('patch', '/api/v2/shares/{share_id}', { params: { share_id: shareId }, body });

export const deleteShare = (shareId: string) =>
    call('delete', '/api/v2/shares/{share_id}', { params: { share_id: shareId } });

/** A share as its visitor sees it; no credential. */
export const sharePage = (token: string, signal?: AbortSignal) =>
    api<SharePagePayload>('/share/' + encodeURIComponent(token), { auth: false, signal });

/** The server path of a shared track's stream or cover. */
export function shareMediaPath(token: string, trackId: string, what: 'stream' | 'cover'): string {
    return `/share/${encodeURIComponent(token)}/tracks/${encodeURIComponent(trackId)}/${what}`;
}
