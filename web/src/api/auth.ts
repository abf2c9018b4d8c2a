// Signing in and the first run: the web session's routes, the identity provider's, a native
// client's consent and the setup. These calls carry no bearer (`auth: false`): they make the
// session rather than use one.
import { call } from './call';
import type { RequestBody } from './schema';

export const signInMethods = (signal?: AbortSignal) =>
    call('get', '/api/v2/web/auth/methods', { signal, auth: false });

export const webLogin = (body: RequestBody<'/api/v2/web/auth/login', 'post'>) =>
    call('post', '/api/v2/web/auth/login', { body, auth: false });

export const webLogout = () => call('post', '/api/v2/web/auth/logout', { auth: false });

/** A provider sign-in started; a link made from the account page goes with the session. */
export const startOidc = (
    body: RequestBody<'/api/v2/web/auth/oidc/start', 'post'>,
    withSession = false,
) => call('post', '/api/v2/web/auth/oidc/start', { body, auth: withSession });

export const completeOidc = (body: RequestBody<'/api/v2/web/auth/oidc/complete', 'post'>) =>
    call('post', '/api/v2/web/auth/oidc/complete', { body, auth: false });

export const authorizeClient = (body: RequestBody<'/api/v2/oauth/authorize', 'post'>) =>
    call('post', '/api/v2/oauth/authorize', { body });

export const setupStatus = () => call('get', '/api/v2/setup', { auth: false });

export const setup = (body: RequestBody<'/api/v2/setup', 'post'>) =>
    call('post', '/api/v2/setup', { body, auth: false });
