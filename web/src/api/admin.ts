// The administrator's pages: accounts, their credentials and provider links, deletions that
// carry on after their answer, and the update check.
import { call, callRaw } from './call';
import type { RequestBody } from './schema';

export const listUsers = (signal?: AbortSignal) => call('get', '/api/v2/admin/users', { signal });

export const createUser = (body: RequestBody<'/api/v2/admin/users', 'post'>) =>
    call('post', '/api/v2/admin/users', { body });

export const updateUser = (
    username: string,
    body: RequestBody<'/api/v2/admin/users/{username}', 'patch'>,
) => call('patch', '/api/v2/admin/users/{username}', { params: { username }, body });

/** The deletion's answer itself: 202 while it carries on (see `deletionLanded`). */
export const deleteUser = (username: string) =>
    callRaw('delete', '/api/v2/admin/users/{username}', { params: { username } });

export const setSubsonicCredential = (
    username: string,
    body: RequestBody<'/api/v2/admin/users/{username}/subsonic-credential', 'put'>,
) =>
    call('put', '/api/v2/admin/users/{username}/subsonic-credential', {
        params: { username },
        body,
    });

export const revokeSubsonicCredential = (username: string) =>
    call('delete', '/api/v2/admin/users/{username}/subsonic-credential', { params: { username } });

export const linkOidcSubject = (
    username: string,
    body: RequestBody<'/api/v2/admin/users/{username}/oidc', 'put'>,
) => call('put', '/api/v2/admin/users/{username}/oidc', { params: { username }, body });

export const unlinkOidc = (username: string) =>
    call('delete', '/api/v2/admin/users/{username}/oidc', { params: { username } });

export const issueOidcInvitation = (username: string) =>
    call('post', '/api/v2/admin/users/{username}/oidc/invitation', { params: { username } });

export const serverUpdate = (signal?: AbortSignal) =>
    call('get', '/api/v2/server/update', { signal });

export const answerServerUpdate = (body: RequestBody<'/api/v2/server/update', 'put'>) =>
    call('put', '/api/v2/server/update', { body });
