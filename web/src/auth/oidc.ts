// Sign-in through the identity provider: the start answer's flow and binding wait in this tab's
// session storage while the browser visits the provider; back here with its code, the completion
// exchanges them for the web session and the page returns to where the person was.
import { acceptSession, api, deviceName, url } from '../api';
import { parseHash, route } from '../router';
import type { OidcStartResponse, WebAuthResponse } from '../types';

const storageKey = 'tarnwick-oidc-attempt';

interface Pending {
    flow: string;
    binding: string;
    state: string;
    hash: string;
}

export async function startProviderSignIn(): Promise<void> {
    const started = await api<OidcStartResponse>('/api/v2/web/auth/oidc/start', {
        method: 'POST',
        body: { purpose: 'sign_in', device_name: deviceName() },
        auth: false,
    });
    const pending: Pending = {
        flow: started.flow,
        binding: started.binding,
        state: started.state,
        hash: location.hash,
    };
    sessionStorage.setItem(storageKey, JSON.stringify(pending));
    location.assign(started.redirect_to);
}

function pendingAttempt(): Pending | null {
    try {
        const text = sessionStorage.getItem(storageKey);
        return text ? (JSON.parse(text) as Pending) : null;
    } catch {
        return null;
    }
}

/** True when this load is the provider sending the browser back. */
export function providerReturnPending(): boolean {
    const params = new URLSearchParams(location.search);
    return (
        params.has('state') &&
        (params.has('code') || params.has('error')) &&
        pendingAttempt() !== null
    );
}

export async function completeProviderSignIn(): Promise<void> {
    const pending = pendingAttempt();
    sessionStorage.removeItem(storageKey);
    const params = new URLSearchParams(location.search);
    // The provider sends the browser back to /login/oidc with its parameters; whatever the
    // outcome, the address returns to the client's own root and the view the person was on.
    history.replaceState(null, '', url('/') + (pending?.hash ?? ''));
    route.value = parseHash(location.hash);
    if (!pending) return;
    const body: Record<string, string> = {
        flow: pending.flow,
        binding: pending.binding,
        state: params.get('state') ?? '',
    };
    const code = params.get('code');
    const error = params.get('error');
    if (code) body.code = code;
    if (error) body.error = error;
    const answer = await api<WebAuthResponse>('/api/v2/web/auth/oidc/complete', {
        method: 'POST',
        body,
        auth: false,
    });
    // A link made from the account page answers the link, not a new session: the page goes on
    // with the session it had (its refresh cookie).
    if (typeof answer?.access_token === 'string') acceptSession(answer);
}
