// The page's side of live sync: one SyncClient per signed-in account, started with the shell.
// Stars and ratings from elsewhere show at once; other kinds go to whoever listens for them
// (`onSyncChange`), and a lost cursor asks every listener to read again.
import { ApiError, online, refreshPending, session, url } from '../api';
import { syncChanges, syncSnapshot, syncSocketPath } from '../api/sync';
import { applyRemote } from '../components/favourite';
import { isPlaying, restoreQueue } from '../player';
import type { EntityType } from '../types';
import { SyncClient, type SocketLike, type SyncChange } from './client';

type Listener = (change: SyncChange | null) => void;
const listeners = new Map<string, Set<Listener>>();

/**
 * Calls `fn` for each change of `entityType` ("playlist", "queue", "bookmark", "favorite",
 * "rating", ...) made elsewhere, and with null when everything must be read again. Answers the
 * function that stops it.
 */
export function onSyncChange(entityType: string, fn: Listener): () => void {
    let set = listeners.get(entityType);
    if (!set) listeners.set(entityType, (set = new Set()));
    set.add(fn);
    return () => set!.delete(fn);
}

function tell(entityType: string, change: SyncChange | null): void {
    for (const fn of listeners.get(entityType) ?? []) {
        try {
            fn(change);
        } catch {
            // A listener's failure stays its own.
        }
    }
}

const entityTypes: EntityType[] = ['track', 'album', 'artist'];

export function applyChange(change: SyncChange): void {
    const p = (change.payload ?? {}) as {
        entity_type?: unknown;
        starred?: unknown;
        rating?: unknown;
    };
    const type = entityTypes.find((t) => t === p.entity_type);
    if (change.entity_type === 'favorite' && type) {
        const on = typeof p.starred === 'boolean' ? p.starred : change.action !== 'delete';
        applyRemote(type, change.entity_id, { starred: on });
    } else if (change.entity_type === 'rating' && type) {
        applyRemote(type, change.entity_id, {
            rating: typeof p.rating === 'number' ? p.rating : 0,
        });
    } else if (
        change.entity_type === 'queue' &&
        change.origin_device_id !== session.value?.deviceId
    ) {
        // A queue saved elsewhere takes this page's place unless something plays here now.
        if (!isPlaying.value) void restoreQueue();
    }
    tell(change.entity_type, change);
}

/**
 * Whether the page opens the sync socket. While it is open the feed is read on its notices only;
 * closed, the poll reads it and the socket is opened again after a growing wait.
 */
export const socketUsable = true;

function socketAddress(after: number): string {
    const address = new URL(url(syncSocketPath()), location.href);
    address.protocol = address.protocol === 'https:' ? 'wss:' : 'ws:';
    address.search = '?after=' + after;
    return address.toString();
}

// The access token of a socket the server closed because its session ended: the same token
// would only be refused at the handshake, so the page waits for the next session.
let lapsedToken: string | null = null;

/**
 * A browser's WebSocket cannot send the Authorization header. The server sets the session's
 * access token in an HttpOnly cookie only the socket's address receives, with every sign-in and
 * refresh answer, so the browser's jar holds the current token for all of its pages (one page's
 * refresh replaces the token of every other); the server takes it only beside an Origin of its
 * own, so another site cannot open the socket with it.
 */
function openSocket(after: number): SocketLike | null {
    // Offline, or between sessions: the next wake-up (the connection or a session back) tries
    // again. A refresh on its way replaces the token the moment the server answers it, and a
    // handshake carrying the old one would only be refused; the new session opens the socket. A
    // token run out has left the jar with it.
    const current = session.value;
    const token = current?.accessToken;
    if (!online.value || !current || !token || token === lapsedToken || refreshPending())
        return null;
    if (current.expiresAt <= Date.now()) return null;
    try {
        const socket = new WebSocket(socketAddress(after));
        socket.addEventListener('close', (event) => {
            if (event.code === 1008) lapsedToken = token;
        });
        return socket as unknown as SocketLike;
    } catch {
        return null;
    }
}

let client: SyncClient | null = null;
let owner: string | null = null;

function cursorKey(account: string): string {
    return 'tarnwick.sync.' + account;
}

/** Starts following the signed-in account (again, when another account signed in). */
export function startSync(): void {
    const account = session.value?.user.id;
    if (!account || owner === account) return;
    client?.stop();
    owner = account;
    const key = cursorKey(account);
    const next = new SyncClient({
        changes: async (after, limit) => {
            // While the server is away the page's own probe watches for it; the poll asks nothing.
            if (!online.value) throw new ApiError(0, 'network', 'offline');
            try {
                return await syncChanges({ after, limit });
            } catch (error) {
                if (error instanceof ApiError && error.status === 409)
                    throw { code: 'cursor_expired' };
                throw error;
            }
        },
        snapshotCursor: async () => (await syncSnapshot()).cursor,
        load: () => {
            const text = localStorage.getItem(key);
            const n = text === null ? NaN : Number(text);
            return Number.isSafeInteger(n) && n >= 0 ? n : null;
        },
        store: (cursor) => {
            try {
                localStorage.setItem(key, String(cursor));
            } catch {
                // A full or refused store: the cursor lives on in memory for this page.
            }
        },
        apply: applyChange,
        reset: () => {
            for (const type of listeners.keys()) tell(type, null);
        },
        openSocket: socketUsable ? openSocket : undefined,
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        // Quick while the page is in view, slow while it is hidden.
        pollMs: () => (document.visibilityState === 'visible' ? 1000 : 15_000),
    });
    client = next;
    next.start().catch(() => {
        // The first read failed (offline, signed out meanwhile): the poll tries again.
    });
}

if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') client?.wake();
    });
    // Back from a lost connection: what happened meanwhile, at once.
    online.subscribe((up) => {
        if (up) client?.wake();
    });
    // A renewed session may open the socket its lapsed one could not.
    let token = session.value?.accessToken;
    session.subscribe((current) => {
        if (current && current.accessToken !== token) client?.wake();
        token = current?.accessToken;
    });
}
