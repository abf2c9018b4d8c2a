// The signed-in person's own account: password, sessions, API tokens, the Subsonic password,
// scrobbling links, streaming quality and the identity provider link.
import { call } from './call';
import type { Query, RequestBody } from './schema';

export const changePassword = (body: RequestBody<'/api/v2/account/password', 'put'>) =>
    call('put', '/api/v2/account/password', { body });

export const endOtherSessions = () => call('delete', '/api/v2/account/sessions');

export const listOwnTokens = (signal?: AbortSignal) =>
    call('get', '/api/v2/api-tokens', { signal });

export const createOwnToken = (body: RequestBody<'/api/v2/api-tokens', 'post'>) =>
    call('post', '/api/v2/api-tokens', { body });

export const revokeOwnToken = (tokenId: string) =>
    call('delete', '/api/v2/api-tokens/{token_id}', { params: { token_id: tokenId } });

export const ownSubsonicCredential = (signal?: AbortSignal) =>
    call('get', '/api/v2/subsonic-credential', { signal });

export const setOwnSubsonicCredential = (body: RequestBody<'/api/v2/subsonic-credential', 'put'>) =>
    call('put', '/api/v2/subsonic-credential', { body });

export const revokeOwnSubsonicCredential = () => call('delete', '/api/v2/subsonic-credential');

export const scrobbleLinks = (signal?: AbortSignal) =>
    call('get', '/api/v2/scrobble-links', { signal });

export const scrobbleDestinations = (signal?: AbortSignal) =>
    call('get', '/api/v2/scrobble-destinations', { signal });

export const linkScrobbling = (
    provider: string,
    destination: string,
    body: RequestBody<'/api/v2/scrobble-links/{provider}/{destination}', 'put'>,
) =>
    call('put', '/api/v2/scrobble-links/{provider}/{destination}', {
        params: { provider, destination },
        body,
    });

export const unlinkScrobbling = (provider: string, destination: string) =>
    call('delete', '/api/v2/scrobble-links/{provider}/{destination}', {
        params: { provider, destination },
    });

export const authorizeLastFm = (destination: string) =>
    call('post', '/api/v2/scrobble-links/lastfm/authorize/{destination}', {
        params: { destination },
    });

export const uncertainScrobbles = (signal?: AbortSignal) =>
    call('get', '/api/v2/scrobble-queue/uncertain', { signal });

export const retryUncertainScrobble = (entryId: string) =>
    call('post', '/api/v2/scrobble-queue/uncertain/{entry_id}/retry', {
        params: { entry_id: entryId },
    });

export const discardUncertainScrobble = (entryId: string) =>
    call('delete', '/api/v2/scrobble-queue/uncertain/{entry_id}', {
        params: { entry_id: entryId },
    });

export const transcodingProfiles = (signal?: AbortSignal) =>
    call('get', '/api/v2/transcoding-profiles', { signal });

export const setTranscodingProfile = (body: RequestBody<'/api/v2/transcoding-profiles', 'put'>) =>
    call('put', '/api/v2/transcoding-profiles', { body });

export const deleteTranscodingProfile = (query: Query<'/api/v2/transcoding-profiles', 'delete'>) =>
    call('delete', '/api/v2/transcoding-profiles', { query });

export const ownOidcLink = (signal?: AbortSignal) =>
    call('get', '/api/v2/account/oidc', { signal });

export const unlinkOwnOidc = (body: RequestBody<'/api/v2/account/oidc', 'delete'>) =>
    call('delete', '/api/v2/account/oidc', { body });
