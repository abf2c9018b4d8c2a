// The client's pages at addresses of their own rather than hash routes: the server and identity
// providers send browsers to these paths (under the page's base path), so each must be answered
// by this client. Pure functions of the address; the pages that use them live beside this file.
import { normaliseBase } from '../api';
import type { Schema } from '../api/schema';

export type PathPage =
    /** A native client's consent page: `/authorize?client_id=…&redirect_uri=…`. */
    | { kind: 'authorize' }
    /** The identity provider sending the browser back: `/login/oidc?state=…&code=…`. */
    | { kind: 'provider-return' }
    /** An administrator's invitation to link the account: `/login/oidc/invitation#<token>`. */
    | { kind: 'invitation' }
    /** The account page, at a section: `/settings/scrobbling?linked=lastfm&destination=…`. */
    | { kind: 'settings'; section: string | null };

/** The page of a path under the base path, or null for the hash-routed client (and any other). */
export function pathPage(pathname: string, base: string): PathPage | null {
    const prefix = normaliseBase(base);
    if (prefix !== '' && pathname !== prefix && !pathname.startsWith(prefix + '/')) return null;
    let rest = pathname.slice(prefix.length);
    while (rest.length > 1 && rest.endsWith('/')) rest = rest.slice(0, -1);
    if (rest === '/authorize') return { kind: 'authorize' };
    if (rest === '/login/oidc') return { kind: 'provider-return' };
    if (rest === '/login/oidc/invitation') return { kind: 'invitation' };
    const settings = /^\/settings(?:\/([a-z-]+))?$/.exec(rest);
    if (settings) return { kind: 'settings', section: settings[1] ?? null };
    return null;
}

/** The hash route of the account page that a `/settings…` address stands for, its query kept. */
export function settingsHash(section: string | null, search: string): string {
    const query = new URLSearchParams(search);
    if (section) query.set('section', section);
    const text = query.toString();
    return '#/account' + (text ? '?' + text : '');
}

/**
 * Whether a native client may have its code sent to this address, by the server's own rule: an
 * absolute URL without a fragment; https anywhere; http only to this computer (127.0.0.1, [::1],
 * localhost); any other scheme only when it holds a dot (an app's reverse-domain scheme).
 */
export function redirectUriAllowed(text: string): boolean {
    let parsed: URL;
    try {
        parsed = new URL(text);
    } catch {
        return false;
    }
    if (text.includes('#')) return false;
    const scheme = parsed.protocol.slice(0, -1);
    if (scheme === 'https') return true;
    if (scheme === 'http') return ['127.0.0.1', '[::1]', 'localhost'].includes(parsed.hostname);
    return scheme.includes('.');
}

/** The body the consent page posts to authorize a native client. */
export type AuthorizeRequest = Schema<'AuthorizeRequest'>;

export type ConsentCheck =
    | { ok: true; request: AuthorizeRequest }
    /** `missing`: the query's names that are absent or empty; `redirect`: the address refused. */
    | { ok: false; missing: string[]; refusedRedirect: string | null };

/** What the consent page may offer for the query a native client opened it with. */
export function consentRequest(query: URLSearchParams): ConsentCheck {
    const value = (name: string) => {
        const text = query.get(name);
        return text !== null && text.trim() !== '' ? text : null;
    };
    const clientId = value('client_id');
    const redirectUri = value('redirect_uri');
    const challenge = value('code_challenge');
    const missing = (
        [
            ['client_id', clientId],
            ['redirect_uri', redirectUri],
            ['code_challenge', challenge],
        ] as const
    )
        .filter(([, v]) => v === null)
        .map(([name]) => name);
    const refusedRedirect =
        redirectUri !== null && !redirectUriAllowed(redirectUri) ? redirectUri : null;
    if (
        clientId === null ||
        redirectUri === null ||
        challenge === null ||
        refusedRedirect !== null
    ) {
        return { ok: false, missing, refusedRedirect };
    }
    return {
        ok: true,
        request: {
            client_id: clientId,
            redirect_uri: redirectUri,
            code_challenge: challenge,
            code_challenge_method: value('code_challenge_method') ?? 'S256',
            state: query.get('state'),
            device_name: value('device_name') ?? clientId,
        },
    };
}

/**
 * Where a cancelled consent sends the browser: the client's address with `error=access_denied`
 * and its `state` (when it gave one) added to the query it has.
 */
export function deniedAddress(redirectUri: string, state: string | null): string {
    const address = new URL(redirectUri);
    const pairs = new URLSearchParams({ error: 'access_denied' });
    if (state !== null) pairs.append('state', state);
    const kept = address.search.replace(/^\?/, '');
    address.search = (kept ? kept + '&' : '') + pairs.toString();
    return address.href;
}
