// Following the account's changes from another device or player. The changes feed, read from a
// cursor kept per account, is the record; a wake-up (a socket notice, the page coming back into
// view, the poll while no socket is open) only says "read it now". A cursor the server no longer
// holds starts again from a fresh snapshot's cursor and tells the views to read everything anew.
// Free of the DOM and of the API module (only the document's types come in), so its behaviour
// is tested with stand-ins.
import type { Schema } from '../api/schema';

export type SyncChange = Schema<'SyncChange'>;
export type SyncPage = Schema<'SyncPage'>;

/** A socket as far as this client needs one (the browser's WebSocket fits). */
export interface SocketLike {
    onopen: ((ev: unknown) => void) | null;
    onmessage: ((ev: { data: unknown }) => void) | null;
    onclose: ((ev: unknown) => void) | null;
    onerror: ((ev: unknown) => void) | null;
    close(): void;
}

export interface SyncDeps {
    /** GET /api/v2/sync/changes?after=&limit=; rejects with `expired` true on a 409 cursor_expired. */
    changes(after: number, limit: number): Promise<SyncPage>;
    /** The cursor of a fresh snapshot. */
    snapshotCursor(): Promise<number>;
    load(): number | null;
    store(cursor: number): void;
    apply(change: SyncChange): void;
    /** Everything may have changed (the cursor was lost): views read again. */
    reset(): void;
    /** Opens the socket from this cursor, or null when the page cannot use one. */
    openSocket?: (after: number) => SocketLike | null;
    setTimer(fn: () => void, ms: number): unknown;
    clearTimer(handle: unknown): void;
    /** How often to read the feed while no socket is open, in ms (0: never). */
    pollMs(): number;
}

export const pageLimit = 200;
/** Reads of the feed per wake-up at most, so a stream of changes cannot hold it forever. */
const maxPagesPerPull = 50;

/** The wait before reconnect attempt n (0-based): 1 s doubling to a minute, with some spread. */
export function backoffMs(attempt: number, random: () => number = Math.random): number {
    const base = Math.min(60_000, 1000 * 2 ** Math.min(attempt, 6));
    return Math.round(base * (0.75 + random() * 0.5));
}

export function isExpired(error: unknown): boolean {
    return (
        typeof error === 'object' &&
        error !== null &&
        (error as { code?: unknown }).code === 'cursor_expired'
    );
}

export class SyncClient {
    private cursor: number | null = null;
    private pulling: Promise<void> | null = null;
    private again = false;
    private socket: SocketLike | null = null;
    private socketOpen = false;
    private attempts = 0;
    private reconnectTimer: unknown = null;
    private pollTimer: unknown = null;
    private justRead = false;
    private stopped = false;
    // A socket that closed without opening was refused at its handshake (or never reached the
    // server): its credential may be stale. The next one opens only after a read of the feed
    // begun since then succeeded, one that carried the session's current token (renewed on the
    // way if need be), rather than on a blind timer.
    private refusals = 0;
    private awaitingRead = false;

    constructor(private readonly deps: SyncDeps) {}

    get position(): number | null {
        return this.cursor;
    }

    get connected(): boolean {
        return this.socketOpen;
    }

    async start(): Promise<void> {
        this.cursor = this.deps.load();
        // The timers first: a first read that fails is tried again by them.
        this.schedulePoll();
        await this.pull();
        // The feed was just read to the cursor this socket opens from, and the server notices at
        // once anything past that cursor: reading again as it opens would only repeat the read.
        this.justRead = true;
        this.connect();
        this.justRead = false;
    }

    stop(): void {
        this.stopped = true;
        this.deps.clearTimer(this.reconnectTimer);
        this.deps.clearTimer(this.pollTimer);
        const socket = this.socket;
        this.socket = null;
        socket?.close();
    }

    /** Reads the feed from the cursor until it is at the end; calls made meanwhile run once after. */
    pull(): Promise<void> {
        if (this.pulling) {
            this.again = true;
            return this.pulling;
        }
        this.pulling = (async () => {
            try {
                do {
                    this.again = false;
                    const since = this.refusals;
                    await this.readToEnd();
                    if (since === this.refusals) this.readSucceeded();
                } while (this.again && !this.stopped);
            } finally {
                this.pulling = null;
            }
        })();
        return this.pulling;
    }

    private async readToEnd(): Promise<void> {
        if (this.cursor === null) {
            // Nothing kept for this account: what is on screen now is the starting point.
            this.cursor = await this.deps.snapshotCursor();
            this.deps.store(this.cursor);
        }
        for (let pages = 0; pages < maxPagesPerPull && !this.stopped; pages++) {
            let page: SyncPage;
            try {
                page = await this.deps.changes(this.cursor ?? 0, pageLimit);
            } catch (error) {
                if (!isExpired(error)) throw error;
                this.cursor = await this.deps.snapshotCursor();
                this.deps.store(this.cursor);
                this.deps.reset();
                continue;
            }
            for (const change of page.changes) {
                if (this.cursor !== null && change.cursor <= this.cursor) continue; // seen already
                try {
                    this.deps.apply(change);
                } catch {
                    // One change the page cannot show is no reason to stop following the others.
                }
                this.cursor = change.cursor;
            }
            if (page.next_cursor > (this.cursor ?? 0)) this.cursor = page.next_cursor;
            this.deps.store(this.cursor ?? 0);
            if (!page.has_more) return;
        }
    }

    private readSucceeded(): void {
        if (!this.awaitingRead || this.stopped || this.socket || this.reconnectTimer !== null)
            return;
        this.awaitingRead = false;
        this.connect();
    }

    private quietPull(): void {
        this.pull().catch(() => {
            // A failed read is tried again at the next wake-up or poll; the cursor has not moved.
        });
    }

    /**
     * A wake-up from outside: the page came back into view, the connection returned. A socket the
     * page could not open then (it was offline) is tried again now; one waiting out its back-off
     * keeps waiting.
     */
    wake(): void {
        if (this.stopped) return;
        this.quietPull();
        // After a refused handshake the read just begun opens the socket once it succeeds.
        if (!this.socket && this.reconnectTimer === null && !this.awaitingRead) this.connect();
    }

    private connect(): void {
        this.reconnectTimer = null;
        if (this.stopped || !this.deps.openSocket) return;
        const socket = this.deps.openSocket(this.cursor ?? 0);
        if (!socket) return;
        this.socket = socket;
        let opened = false;
        const caughtUp = this.justRead;
        socket.onopen = () => {
            if (this.socket !== socket) return;
            opened = true;
            this.socketOpen = true;
            this.attempts = 0;
            // What happened while it was closed.
            if (!caughtUp) this.quietPull();
        };
        socket.onmessage = () => {
            if (this.socket === socket) this.quietPull();
        };
        socket.onerror = () => {};
        socket.onclose = () => {
            if (this.socket !== socket) return;
            this.socket = null;
            this.socketOpen = false;
            if (this.stopped) return;
            this.schedulePoll();
            if (!opened) {
                this.refusals++;
                this.awaitingRead = true;
            }
            this.reconnectTimer = this.deps.setTimer(() => {
                this.reconnectTimer = null;
                if (this.awaitingRead) this.quietPull();
                else this.connect();
            }, backoffMs(this.attempts++));
        };
    }

    private schedulePoll(): void {
        this.deps.clearTimer(this.pollTimer);
        const every = this.deps.pollMs();
        if (this.stopped || every <= 0) return;
        this.pollTimer = this.deps.setTimer(() => {
            this.pollTimer = null;
            if (this.stopped) return;
            if (!this.socketOpen) this.quietPull();
            this.schedulePoll();
        }, every);
    }
}
