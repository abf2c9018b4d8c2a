// Sign-in through the identity provider: the start answer's flow and binding wait in this tab's
// session storage while the browser visits the provider; back here with its code, the completion
// exchanges them for the web session and the page returns to where the person was.
import { acceptSession, deviceName, url } from '../api';
import { completeOidc, startOidc } from '../api/auth';
import { parseHash, route } from '../router';
import type { OidcStartResponse } from '../types';

// Each attempt waits under its own key, "tarnwick.oidc." and its state, so that the return finds
// the one it belongs to even when several were started in this tab.
const storagePrefix = 'tarnwick.oidc.';

interface Pending {
    flow: string;
    binding: string;
    /** The client's address to come back to: path (under the base path), query and hash. */
    back: string;
}

/** Keeps the start's flow and binding for the return, then opens the provider's page. */
export function followProvider(started: OidcStartResponse, back: string = currentAddress()): void {
    const pending: Pending = { flow: started.flow, binding: started.binding, back };
    sessionStorage.setItem(storagePrefix + started.state, JSON.stringify(pending));
    location.assign(started.redirect_to);
}

function currentAddress(): string {
    return location.pathname + location.search + location.hash;
}

export async function startProviderSignIn(): Promise<void> {
    const started = await startOidc({ purpose: 'sign_in', device_name: deviceName() });
    followProvider(started);
}

/** An administrator's invitation: the provider's sign-in links its identity to that account. */
export async function startInvitationLink(invitation: string): Promise<void> {
    const started = await startOidc({ purpose: 'link', invitation, device_name: deviceName() });
    followProvider(started, url('/'));
}

function pendingAttempt(state: string | null): Pending | null {
    if (state === null) return null;
    try {
        const text = sessionStorage.getItem(storagePrefix + state);
        const pending = text ? (JSON.parse(text) as Pending) : null;
        return pending && typeof pending.flow === 'string' ? pending : null;
    } catch {
        return null;
    }
}

/** True when this load is the provider sending the browser back to an attempt of this tab. */
export function providerReturnPending(): boolean {
    const params = new URLSearchParams(location.search);
    return (
        (params.has('code') || params.has('error')) && pendingAttempt(params.get('state')) !== null
    );
}

export async function completeProviderSignIn(): Promise<void> {
    const params = new URLSearchParams(location.search);
    const state = params.get('state') ?? '';
    const pending = pendingAttempt(state);
    sessionStorage.removeItem(storagePrefix + state);
    // The provider sends the browser back to /login/oidc with its parameters; whatever the
    // outcome, the address returns to where the person was in the client (only a path of this
    // page's own origin is taken).
    const back =
        pending?.back.startsWith('/') && !pending.back.startsWith('//') ? pending.back : url('/');
    history.replaceState(null, '', back);
    route.value = parseHash(location.hash);
    if (!pending) return;
    const answer = await completeOidc({
        flow: pending.flow,
        binding: pending.binding,
        state,
        code: params.get('code') || undefined,
        error: params.get('error') || undefined,
    });
    // A link made from the account page answers the link, not a new session: the page goes on
    // with the session it had (its refresh cookie).
    if (answer && 'access_token' in answer) acceptSession(answer);
}
