// Uploads into a library: each file is hashed, offered to the server with its hash, size and
// extension, and — when the server accepts it — sent in the chunks the server's session asks
// for, then committed. A lost connection costs at most the chunk in flight: the client asks the
// session what it holds and goes on from there, however long the connection stays away, as soon
// as it returns; a reload offers the same bytes again, and the server answers with the session
// it already has for them. Nothing here touches the DOM, so the
// logic runs under the unit tests with a transport of their own.
import { ApiError, isAbort } from '../../api';
import { t } from '../../i18n';
import type { CommittedUpload, UploadDecision, UploadSessionState, UploadVerdict } from './model';

export interface UploadOffer {
    full_hash: string;
    size_bytes: number;
    extension: string;
}

/** The server and the hashing worker, as the upload needs them. */
export interface UploadTransport {
    negotiate(offers: UploadOffer[]): Promise<UploadVerdict[]>;
    put(sessionId: string, index: number, body: Blob): Promise<UploadSessionState>;
    state(sessionId: string): Promise<UploadSessionState>;
    commit(sessionId: string): Promise<CommittedUpload>;
    hash(file: Blob, onProgress: (bytes: number) => void): Promise<string>;
    /** A pause of `ms`, cut short when the connection to the server returns. */
    wait(ms: number, signal: AbortSignal): Promise<void>;
    /** Whether the page reaches the server: failures while it does not are the connection's,
     *  not the file's, and never count towards giving the file up. */
    connected(): boolean;
}

export type UploadOutcome =
    | { kind: 'added'; trackId: string }
    | { kind: 'duplicate'; trackId: string | null }
    | {
          kind: 'refused';
          reason: UploadDecision | 'empty' | 'same_file' | 'unreadable' | 'failed';
          message?: string;
      };

export interface UploadItem {
    key: number;
    name: string;
    size: number;
    file: Blob;
    phase: 'waiting' | 'hashing' | 'offered' | 'sending' | 'committing' | 'done';
    hashed: number;
    sent: number;
    hash?: string;
    sessionId?: string;
    outcome?: UploadOutcome;
}

/** The extension as the server matches it: after the last dot, lower case, "" when none. */
export function extensionOf(name: string): string {
    const dot = name.lastIndexOf('.');
    if (dot <= 0 || dot === name.length - 1) return '';
    return name.slice(dot + 1).toLowerCase();
}

/** The bytes the session wants next: from what it holds, one advertised chunk at most. */
export function nextSpan(
    size: number,
    state: UploadSessionState,
): { index: number; start: number; end: number } | null {
    const start = state.received_bytes;
    if (start >= size) return null;
    const step = Math.max(1, state.chunk_bytes);
    return { index: state.next_chunk, start, end: Math.min(size, start + step) };
}

/** Failures worth trying again after a pause: no answer, a busy or failing server, an index
 *  the server disagrees with (409, answered by asking it where it stands). */
export function retryable(error: unknown): boolean {
    if (!(error instanceof ApiError)) return false;
    return (
        error.status === 0 ||
        error.status === 408 ||
        error.status === 409 ||
        error.status === 429 ||
        error.status >= 500
    );
}

/** The pause before the n-th attempt in a row: 1 s doubling to 10 s. */
export function backoff(failures: number): number {
    return Math.min(10_000, 1000 * 2 ** Math.max(0, failures - 1));
}

/** Failures in a row, with the server reachable, before a file is given up: about five minutes
 *  of waiting at the ceiling. */
export const maxFailures = 32;

/** Counts one more failure of a file, or none while the connection is away; throws once the
 *  file is to be given up. */
function counted(failures: number, error: unknown, transport: UploadTransport): number {
    if (!transport.connected()) return failures;
    if (failures >= maxFailures) throw error;
    return failures + 1;
}

/** The pause after a failure: the back-off, or while the connection is away the ceiling, which
 *  its return cuts short. */
function pauseAfter(failures: number, transport: UploadTransport): number {
    return transport.connected() ? backoff(failures) : backoff(maxFailures);
}
/** Offers per negotiation, below the server's default batch limit. */
export const batchSize = 100;

function aborted(): DOMException {
    return new DOMException('The upload was cancelled', 'AbortError');
}

/** Sends what the session lacks; answers the state once it holds every byte. */
export async function sendChunks(
    file: Blob,
    size: number,
    session: UploadSessionState,
    transport: UploadTransport,
    onProgress: (received: number) => void,
    signal: AbortSignal,
): Promise<UploadSessionState> {
    let state = session;
    let failures = 0;
    onProgress(state.received_bytes);
    for (;;) {
        if (signal.aborted) throw aborted();
        const span = nextSpan(size, state);
        if (!span) return state;
        try {
            state = await transport.put(
                state.session_id,
                span.index,
                file.slice(span.start, span.end),
            );
            failures = 0;
            onProgress(state.received_bytes);
        } catch (error) {
            if (isAbort(error) || !retryable(error)) throw error;
            failures = counted(failures, error, transport);
            await transport.wait(pauseAfter(failures, transport), signal);
            if (signal.aborted) throw aborted();
            try {
                // Where the server stands: the chunk may have arrived with its answer lost.
                state = await transport.state(state.session_id);
                onProgress(state.received_bytes);
            } catch (asked) {
                if (isAbort(asked) || !retryable(asked)) throw asked;
                // Still away: the same chunk is sent again next round; a duplicate is answered as held.
            }
        }
    }
}

async function withRetry<T>(
    run: () => Promise<T>,
    transport: UploadTransport,
    signal: AbortSignal,
): Promise<T> {
    for (let failures = 0; ;) {
        if (signal.aborted) throw aborted();
        try {
            return await run();
        } catch (error) {
            if (isAbort(error) || !retryable(error)) throw error;
            failures = counted(failures, error, transport);
            await transport.wait(pauseAfter(failures, transport), signal);
        }
    }
}

function offerOf(item: UploadItem): UploadOffer {
    return { full_hash: item.hash!, size_bytes: item.size, extension: extensionOf(item.name) };
}

/**
 * Carries one offered file to its outcome from its verdict. Answers 'later' when the server
 * has no free session for it now (others of this batch hold them).
 */
async function settle(
    item: UploadItem,
    first: UploadVerdict,
    transport: UploadTransport,
    update: (item: UploadItem) => void,
    signal: AbortSignal,
): Promise<'done' | 'later'> {
    let verdict = first;
    let committed = false;
    for (;;) {
        switch (verdict.decision) {
            case 'present':
                // After a commit whose answer was lost, the track holding these bytes is this upload's.
                item.outcome = committed
                    ? { kind: 'added', trackId: verdict.track_id ?? '' }
                    : { kind: 'duplicate', trackId: verdict.track_id ?? null };
                item.sent = item.size;
                item.phase = 'done';
                update(item);
                return 'done';
            case 'too_many_sessions':
                item.phase = 'waiting';
                update(item);
                return 'later';
            case 'accepted': {
                if (!verdict.session)
                    throw new Error(
                        t('The server accepted a file without opening a session for it.'),
                    );
                item.sessionId = verdict.session.session_id;
                item.phase = 'sending';
                update(item);
                const state = await sendChunks(
                    item.file,
                    item.size,
                    verdict.session,
                    transport,
                    (received) => {
                        item.sent = received;
                        update(item);
                    },
                    signal,
                );
                item.phase = 'committing';
                update(item);
                try {
                    committed = true;
                    const done = await transport.commit(state.session_id);
                    item.outcome = { kind: 'added', trackId: done.track_id };
                    item.phase = 'done';
                    update(item);
                    return 'done';
                } catch (error) {
                    if (isAbort(error) || !retryable(error)) throw error;
                    // The commit's fate is unknown: offering the bytes again tells (present once committed).
                    await transport.wait(pauseAfter(1, transport), signal);
                    const again = await withRetry(
                        () => transport.negotiate([offerOf(item)]),
                        transport,
                        signal,
                    );
                    const mine = again.find((v) => v.full_hash === item.hash);
                    if (!mine)
                        throw new Error(t('The server did not answer for the offered file.'));
                    verdict = mine;
                    continue;
                }
            }
            default:
                item.outcome = { kind: 'refused', reason: verdict.decision };
                item.phase = 'done';
                update(item);
                return 'done';
        }
    }
}

function refuse(
    item: UploadItem,
    outcome: UploadOutcome,
    update: (item: UploadItem) => void,
): void {
    item.outcome = outcome;
    item.phase = 'done';
    update(item);
}

/** Uploads the items one after another; every item ends with an outcome unless cancelled. */
export async function uploadAll(
    items: UploadItem[],
    transport: UploadTransport,
    update: (item: UploadItem) => void,
    signal: AbortSignal,
): Promise<void> {
    const ready: UploadItem[] = [];
    const hashes = new Map<string, UploadItem>();
    for (const item of items) {
        if (signal.aborted) throw aborted();
        if (item.size <= 0) {
            refuse(item, { kind: 'refused', reason: 'empty' }, update);
            continue;
        }
        if (extensionOf(item.name) === '') {
            refuse(item, { kind: 'refused', reason: 'unsupported_format' }, update);
            continue;
        }
        item.phase = 'hashing';
        update(item);
        try {
            item.hash = await transport.hash(item.file, (bytes) => {
                item.hashed = bytes;
                update(item);
            });
        } catch (error) {
            if (isAbort(error)) throw error;
            refuse(
                item,
                {
                    kind: 'refused',
                    reason: 'unreadable',
                    message: error instanceof Error ? error.message : undefined,
                },
                update,
            );
            continue;
        }
        item.hashed = item.size;
        // The same bytes twice in one batch: the server takes each hash once.
        if (hashes.has(item.hash)) {
            refuse(
                item,
                { kind: 'refused', reason: 'same_file', message: hashes.get(item.hash)!.name },
                update,
            );
            continue;
        }
        hashes.set(item.hash, item);
        item.phase = 'offered';
        update(item);
        ready.push(item);
    }

    let queue = ready;
    while (queue.length > 0) {
        const batch = queue.slice(0, batchSize);
        const rest = queue.slice(batchSize);
        const verdicts = await withRetry(
            () => transport.negotiate(batch.map(offerOf)),
            transport,
            signal,
        );
        const later: UploadItem[] = [];
        let settled = 0;
        for (const item of batch) {
            const verdict = verdicts.find((v) => v.full_hash === item.hash);
            if (!verdict) {
                refuse(
                    item,
                    {
                        kind: 'refused',
                        reason: 'failed',
                        message: t('The server gave no verdict for this file.'),
                    },
                    update,
                );
                continue;
            }
            try {
                if ((await settle(item, verdict, transport, update, signal)) === 'later')
                    later.push(item);
                else settled++;
            } catch (error) {
                if (isAbort(error)) throw error;
                refuse(
                    item,
                    {
                        kind: 'refused',
                        reason: 'failed',
                        message: error instanceof Error ? error.message : undefined,
                    },
                    update,
                );
                settled++;
            }
        }
        // Files that found no free session go again once others have freed theirs; when none of
        // this round got one, the sessions are held elsewhere and waiting would not free them.
        const gotSession = batch.some(
            (item) => item.sessionId !== undefined && !later.includes(item),
        );
        if (later.length > 0 && (settled === 0 || !gotSession)) {
            for (const item of later)
                refuse(item, { kind: 'refused', reason: 'too_many_sessions' }, update);
            queue = rest;
        } else {
            queue = [...later, ...rest];
        }
    }
}
