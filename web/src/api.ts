// The one road to the server: every API, media and asset address is built here from the page's
// base path, and every JSON call goes through `api`, which carries the web session's bearer and
// CSRF header, turns failures into `ApiError` with the server's own words, brings the sign-in page
// back on a 401 and resumes the call once the person has signed in again.
import { signal } from '@preact/signals';
import { t } from './i18n';
import type { SignInMethods, WebAuthResponse } from './types';
import { clearAccountStorage } from './account-storage';
import { apiPath } from './api/schema';

let cachedBase: string | null = null;

/** The base path the server announced in `<meta name="tarnwick-base">`: "" at the root. */
export function basePath(): string {
    if (cachedBase !== null) return cachedBase;
    const meta =
        typeof document !== 'undefined'
            ? document.querySelector('meta[name="tarnwick-base"]')
            : null;
    cachedBase = normaliseBase(meta?.getAttribute('content') ?? '');
    return cachedBase;
}

/** A base as announced: "" or "/prefix" without a trailing slash. */
export function normaliseBase(raw: string): string {
    let base = raw.trim();
    while (base.endsWith('/')) base = base.slice(0, -1);
    if (base !== '' && !base.startsWith('/')) base = '/' + base;
    return base;
}

/** Joins a base and a server path ("/api/v2/...", "api/v2/...", "/share/..."), one slash between. */
export function joinPath(base: string, path: string): string {
    if (/^[a-z][a-z0-9+.-]*:/i.test(path) || path.startsWith('//')) return path; // already absolute
    const b = normaliseBase(base);
    let p = path;
    while (p.startsWith('/')) p = p.slice(1);
    return b + '/' + p;
}

/** The address of a server path under this page's base path. */
export function url(path: string): string {
    return joinPath(basePath(), path);
}

/** A failed request, with the API's own `code` and `message`. */
export class ApiError extends Error {
    status: number;
    code: string;
    /** The whole error body, for members beyond code and message (a rule error's `at`). */
    body: Record<string, unknown>;
    constructor(status: number, code: string, message: string, body: Record<string, unknown> = {}) {
        super(message);
        this.name = 'ApiError';
        this.status = status;
        this.code = code;
        this.body = body;
    }
}

export function isAbort(error: unknown): boolean {
    return error instanceof DOMException && error.name === 'AbortError';
}

/** Words for a failure whose answer carried no message of its own. */
export function statusMessage(status: number): string {
    switch (status) {
        case 0:
            return t(
                'The server could not be reached. Check the connection; the page retries on its own.',
            );
        case 400:
            return t('The server could not read the request.');
        case 401:
            return t('You need to sign in again.');
        case 403:
            return t('You are not allowed to do that.');
        case 404:
            return t('That was not found.');
        case 408:
            return t('The server took too long to answer.');
        case 409:
            return t('That conflicts with what is already there.');
        case 413:
            return t('That is too large for the server.');
        case 429:
            return t('Too many attempts; wait a minute and try again.');
        case 503:
            return t('The server is busy; try again shortly.');
        default:
            return status >= 500
                ? t('The server failed to answer the request.')
                : t('The request failed ({status}).', { status: String(status) });
    }
}

/** A message to show for any error thrown by a request. */
export function errorMessage(error: unknown): string {
    if (error instanceof ApiError) return error.message;
    if (error instanceof Error && error.message) return error.message;
    return t('Something went wrong.');
}

// ---- Session ----

export interface Session {
    accessToken: string;
    expiresAt: number; // ms since the epoch
    user: WebAuthResponse['user'];
    deviceId: string;
}

/** The signed-in person, or null. */
export const session = signal<Session | null>(null);
/** True while the sign-in page must be shown (no session, or a 401 that refreshing did not cure). */
export const signInNeeded = signal(false);
/** False while the server cannot be reached; a banner says so and the page keeps trying. */
export const online = signal(true);

let refreshTimer: ReturnType<typeof setTimeout> | undefined;
let refreshing: Promise<boolean> | null = null;
let waiters: Array<() => void> = [];

function csrfToken(): string | null {
    if (typeof document === 'undefined') return null;
    for (const part of document.cookie.split(';')) {
        const [name, ...rest] = part.trim().split('=');
        if (name === 'tarnwick-csrf') return decodeURIComponent(rest.join('='));
    }
    return null;
}

/** Takes a web sign-in answer as the current session, here and in this browser's other tabs. */
export function acceptSession(answer: WebAuthResponse): void {
    const next: Session = {
        accessToken: answer.access_token,
        expiresAt: Date.now() + Math.max(answer.expires_in, 1) * 1000,
        user: answer.user,
        deviceId: answer.device_id,
    };
    adopt(next);
    tell({ kind: 'session', session: next });
}

/** Makes `next` the session and plans its refresh before expiry. */
function adopt(next: Session): void {
    session.value = next;
    signInNeeded.value = false;
    remoteRefresh?.settle();
    remoteRefresh = null;
    clearTimeout(refreshTimer);
    // Renewed a minute before it runs out, or at three quarters of a shorter lifetime.
    const lifetimeMs = Math.max(next.expiresAt - Date.now(), 1000);
    refreshTimer = setTimeout(
        () => void refreshSession(next.accessToken),
        Math.max(1000, lifetimeMs - 60_000, lifetimeMs * 0.75),
    );
    const resumed = waiters;
    waiters = [];
    for (const resume of resumed) resume();
}

/** Who was signed in before the session lapsed: the sign-in form starts with that name. */
export let lastUsername = '';

function dropSession(): void {
    clearTimeout(refreshTimer);
    if (session.value) lastUsername = session.value.user.username;
    session.value = null;
}

// ---- One session for every tab ----
// The refresh cookie is the browser's, not the tab's, and each refresh revokes the access token
// it replaces: two tabs refreshing on their own would each revoke the other's. So the tabs of a
// browser share one session: a refresh is made under a lock the tabs share, the tab that made it
// hands the new token to the others, a tab that opens asks the others for theirs before it
// spends the cookie, and while one tab refreshes the others hold their calls until it is done.

type SessionNews =
    | { kind: 'session'; session: Session }
    | { kind: 'refreshing' }
    | { kind: 'quiet' }
    | { kind: 'ask' }
    | { kind: 'ended' };

// Only in a page (a channel opened outside one, as under the unit tests, keeps the process up).
const channel =
    typeof window !== 'undefined' && typeof BroadcastChannel !== 'undefined'
        ? new BroadcastChannel('tarnwick-session')
        : null;
const locks: LockManager | null =
    typeof navigator !== 'undefined' && navigator.locks ? navigator.locks : null;

/** Another tab's refresh on its way: calls wait for its token (never longer than a few seconds). */
let remoteRefresh: { done: Promise<void>; settle: () => void } | null = null;
/**
 * This tab's own refresh, from the moment it quiets the calls carrying the old token until the
 * new one is taken: a call started meanwhile would carry a token the refresh may already have
 * revoked, so it waits for the new one.
 */
let ownRefresh: Promise<void> | null = null;
let tabLockHeld = false;

function tell(news: SessionNews): void {
    channel?.postMessage(news);
}

if (channel) {
    channel.onmessage = (event: MessageEvent<SessionNews>) => {
        const news = event.data;
        if (news.kind === 'session') {
            if (session.value?.accessToken !== news.session.accessToken) adopt(news.session);
        } else if (news.kind === 'refreshing') {
            // Told once this tab's calls carrying the old token are answered: the refresh
            // revokes it, and a call still on its way would be refused.
            void whenQuiet().then(() => tell({ kind: 'quiet' }));
            if (!remoteRefresh) {
                let settle = () => {};
                const done = new Promise<void>((resolve) => {
                    settle = resolve;
                    setTimeout(resolve, 5000);
                });
                remoteRefresh = { done, settle };
                void done.then(() => {
                    if (remoteRefresh?.done === done) remoteRefresh = null;
                });
            }
        } else if (news.kind === 'quiet') {
            quietTabs += 1;
        } else if (news.kind === 'ask') {
            const current = session.value;
            if (current && current.expiresAt - Date.now() > 500 && !refreshing)
                tell({ kind: 'session', session: current });
        } else if (news.kind === 'ended') {
            dropSession();
            signInNeeded.value = true;
        }
    };
    // Every open tab holds this lock, shared: a tab that opens sees whether others are there.
    void locks?.request('tarnwick-tab', { mode: 'shared' }, () => {
        tabLockHeld = true;
        return new Promise<never>(() => {});
    });
}

/** How many other tabs of this browser are open (and so may hold the session already). */
async function otherTabs(): Promise<number> {
    if (!channel) return 0;
    if (!locks) return 1;
    try {
        const state = await locks.query();
        const holders = (state.held ?? []).filter((l) => l.name === 'tarnwick-tab').length;
        return Math.max(0, holders - (tabLockHeld ? 1 : 0));
    } catch {
        return 1;
    }
}

async function otherTabsOpen(): Promise<boolean> {
    return (await otherTabs()) > 0;
}

// The calls on their way that carry this tab's access token.
let bearerCalls = 0;
let quietTabs = 0;

async function whenQuiet(): Promise<void> {
    const deadline = Date.now() + 2000;
    while (bearerCalls > 0 && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 10));
}

/** Before a refresh: the other tabs hold their new calls and finish those on their way. */
async function quietOtherTabs(): Promise<void> {
    const others = await otherTabs();
    quietTabs = 0;
    tell({ kind: 'refreshing' });
    await whenQuiet(); // this tab's own calls too
    if (others === 0) return;
    const deadline = Date.now() + 2000;
    while (quietTabs < others && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 10));
}

/** The session another tab holds, if one answers within a moment. */
async function askOtherTabs(): Promise<boolean> {
    if (!(await otherTabsOpen())) return false;
    tell({ kind: 'ask' });
    const deadline = Date.now() + 300;
    while (Date.now() < deadline) {
        if (session.value) return true;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return session.value !== null;
}

function underLock<T>(work: () => Promise<T>): Promise<T> {
    if (!locks) return work();
    return locks.request('tarnwick-session-refresh', work) as Promise<T>;
}

/**
 * Asks for a fresh access token with the refresh cookie; true when the session goes on.
 * `replacing` is the token the caller found wanting (refused, or about to run out): when another
 * tab has replaced it meanwhile, its token is taken and the cookie is not spent again.
 */
export function refreshSession(replacing?: string): Promise<boolean> {
    if (refreshing) return refreshing;
    // The refresh cookie travels with a script-readable CSRF cookie of the same lifetime: without
    // the latter there is no session to refresh, and asking would only be refused.
    if (!csrfToken()) return Promise.resolve(false);
    const stale = replacing ?? session.value?.accessToken ?? null;
    refreshing = underLock(async () => {
        try {
            const current = session.value;
            if (current && current.accessToken !== stale && current.expiresAt > Date.now() + 1000)
                return true; // another tab renewed it while this one waited for the lock
            if (!current && (await askOtherTabs())) return true;
            let renewed = () => {};
            ownRefresh = new Promise<void>((resolve) => {
                renewed = resolve;
            });
            try {
                await quietOtherTabs();
                const response = await send(
                    apiPath('/api/v2/web/auth/refresh'),
                    { method: 'POST' },
                    false,
                );
                if (!response.ok) {
                    if (response.status === 401 || response.status === 403) dropSession();
                    return false;
                }
                acceptSession((await response.json()) as WebAuthResponse);
            } finally {
                ownRefresh = null;
                renewed();
            }
            // The other tabs take the token before the next of them may take the lock.
            await new Promise((resolve) => setTimeout(resolve, 50));
            return true;
        } catch {
            return false;
        } finally {
            refreshing = null;
        }
    });
    return refreshing;
}

/** Waits until the person has signed in again (the sign-in page is shown meanwhile). */
function awaitSignIn(abort?: AbortSignal): Promise<void> {
    signInNeeded.value = true;
    return new Promise((resolve, reject) => {
        const resume = () => {
            abort?.removeEventListener('abort', cancel);
            resolve();
        };
        const cancel = () => {
            waiters = waiters.filter((w) => w !== resume);
            reject(new DOMException('The call was superseded', 'AbortError'));
        };
        if (abort?.aborted) return cancel();
        abort?.addEventListener('abort', cancel, { once: true });
        waiters.push(resume);
    });
}

export async function signIn(username: string, password: string): Promise<void> {
    const answer = await api<WebAuthResponse>(apiPath('/api/v2/web/auth/login'), {
        method: 'POST',
        body: { username, password, device_name: deviceName() },
        auth: false,
    });
    acceptSession(answer);
}

export async function signOut(): Promise<void> {
    try {
        await api<void>(apiPath('/api/v2/web/auth/logout'), { method: 'POST', auth: false });
    } catch {
        // Signed out here whatever the server says: the cookies are cleared by its answer or expire.
    }
    dropSession();
    // What this browser kept for the account (share links among it) goes with the sign-out.
    clearAccountStorage();
    signInNeeded.value = true;
    tell({ kind: 'ended' });
}

export function deviceName(): string {
    const agent = typeof navigator !== 'undefined' ? navigator.userAgent : '';
    const browser = /Firefox\//.test(agent)
        ? 'Firefox'
        : /Edg\//.test(agent)
          ? 'Edge'
          : /Chrom(e|ium)\//.test(agent)
            ? 'Chromium'
            : /Safari\//.test(agent)
              ? 'Safari'
              : 'Browser';
    return `Web client (${browser})`;
}

export function signInMethods(): Promise<SignInMethods> {
    return api<SignInMethods>(apiPath('/api/v2/web/auth/methods'), { auth: false });
}

// ---- Requests ----

export interface ApiOptions {
    method?: string;
    body?: unknown;
    signal?: AbortSignal;
    /** Answer the Response itself (media, blobs) instead of parsed JSON; failures still throw. */
    raw?: boolean;
    /** Extra request headers. */
    headers?: Record<string, string>;
    /** False for the calls that establish the session themselves: no bearer, no 401 resume. */
    auth?: boolean;
    /** Let the request outlive the page (a deletion sent as the page closes). */
    keepalive?: boolean;
}

async function send(path: string, options: ApiOptions, withBearer: boolean): Promise<Response> {
    const headers: Record<string, string> = { accept: 'application/json', ...options.headers };
    let body: BodyInit | undefined;
    if (options.body !== undefined) {
        if (
            options.body instanceof Blob ||
            options.body instanceof FormData ||
            typeof options.body === 'string'
        ) {
            body = options.body as BodyInit;
        } else {
            headers['content-type'] = 'application/json';
            body = JSON.stringify(options.body);
        }
    }
    // Another tab renewing the session revokes the token this one holds: wait for its new one.
    if (withBearer && remoteRefresh) await remoteRefresh.done;
    if (withBearer && ownRefresh) await ownRefresh;
    const csrf = csrfToken();
    if (csrf) headers['x-tarnwick-csrf'] = csrf;
    const current = session.value;
    if (withBearer && current) headers.authorization = `Bearer ${current.accessToken}`;
    // The session's device: the changes this page makes carry it, so the page can tell them from
    // the same account's changes made elsewhere.
    if (withBearer && current?.deviceId) headers['x-tarnwick-device-id'] = current.deviceId;
    const counted = headers.authorization !== undefined;
    if (counted) bearerCalls += 1;
    try {
        const response = await fetch(url(path), {
            method: options.method ?? 'GET',
            headers,
            body,
            signal: options.signal,
            credentials: 'same-origin',
            keepalive: options.keepalive,
        });
        if (!online.value) online.value = true;
        return response;
    } catch (error) {
        if (isAbort(error)) throw error;
        markOffline();
        throw new ApiError(0, 'network', statusMessage(0));
    } finally {
        if (counted) bearerCalls -= 1;
    }
}

async function failure(response: Response): Promise<ApiError> {
    let code = 'http_' + response.status;
    let message = '';
    let body: Record<string, unknown> = {};
    try {
        const text = await response.text();
        if (text) {
            const parsed = JSON.parse(text) as { code?: unknown; message?: unknown };
            if (parsed && typeof parsed === 'object') body = parsed as Record<string, unknown>;
            if (typeof parsed.code === 'string') code = parsed.code;
            if (typeof parsed.message === 'string') message = parsed.message;
        }
    } catch {
        // A body that is not the API's error form: the status speaks instead.
    }
    return new ApiError(response.status, code, message || statusMessage(response.status), body);
}

/**
 * One API call. Parsed JSON (undefined for an empty answer) or, with `raw`, the Response.
 * A 401 first tries the refresh cookie, then shows the sign-in page and retries after it.
 */
export async function api<T>(path: string, options: ApiOptions = {}): Promise<T> {
    const withAuth = options.auth !== false;
    for (let attempt = 0; ; attempt++) {
        if (withAuth && !session.value && attempt === 0) {
            // No session yet (a call made while signed out): try the cookie before asking the person.
            if (!(await refreshSession())) await awaitSignIn(options.signal);
        }
        const used = session.value?.accessToken;
        const response = await send(path, options, withAuth);
        if (response.status === 401 && withAuth && attempt < 3) {
            if (!(await refreshSession(used))) {
                dropSession();
                await awaitSignIn(options.signal);
            }
            continue;
        }
        if (!response.ok) throw await failure(response);
        if (options.raw) return response as unknown as T;
        if (response.status === 204) return undefined as T;
        const text = await response.text();
        return (text ? JSON.parse(text) : undefined) as T;
    }
}

// How often a deletion the server carries on after its answer is looked at again.
const deletionPoll = 2000;

/**
 * Waits for a deletion answered 202 to land: its `Location` answers 404 once it has. Any other
 * answer has landed already.
 */
export async function deletionLanded(answer: Response): Promise<void> {
    const location = answer.status === 202 ? answer.headers.get('location') : null;
    if (!location) return;
    for (;;) {
        await new Promise((resolve) => setTimeout(resolve, deletionPoll));
        try {
            await api(location);
        } catch (error) {
            if (error instanceof ApiError && error.status === 404) return;
            throw error;
        }
    }
}

/** Builds a query string from the set values: "?a=1&b=x" or "". */
export function query(
    params: Record<string, string | number | boolean | null | undefined>,
): string {
    const search = new URLSearchParams();
    for (const [key, value] of Object.entries(params)) {
        if (value !== undefined && value !== null && value !== '') search.set(key, String(value));
    }
    const text = search.toString();
    return text ? '?' + text : '';
}

// ---- Connection ----

let probeTimer: ReturnType<typeof setTimeout> | undefined;

function markOffline(): void {
    if (online.value) online.value = false;
    if (probeTimer !== undefined) return;
    const probe = async () => {
        try {
            const response = await fetch(url(apiPath('/health')), { cache: 'no-store' });
            if (response.ok) {
                probeTimer = undefined;
                online.value = true;
                return;
            }
        } catch {
            // Still away.
        }
        probeTimer = setTimeout(probe, 3000);
    };
    probeTimer = setTimeout(probe, 1500);
}

if (typeof window !== 'undefined') {
    window.addEventListener('offline', () => markOffline());
    window.addEventListener('online', () => {
        if (!online.value) markOffline();
    });
}

/** Whether a refresh of the session is on its way (the access token is about to change). */
export function refreshPending(): boolean {
    return refreshing !== null || remoteRefresh !== null;
}
