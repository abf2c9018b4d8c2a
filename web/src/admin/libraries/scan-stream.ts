// A scan's live progress: the server's event stream read through fetch (a browser's EventSource
// cannot carry the bearer), each `snapshot` or `progress` event handed on as the scan's record.
// A stream that breaks before the scan ends is opened again; its first event is a fresh snapshot.
import { t } from '../../i18n';
import { ApiError, isAbort } from '../../api';
import { scanEvents } from '../../api/libraries';
import type { ScanJob } from './model';

export interface StreamEvent {
    event: string;
    data: string;
}

/** Splits the complete events off the front of `buffer`; `rest` is the unfinished tail. */
export function parseEvents(buffer: string): { events: StreamEvent[]; rest: string } {
    const events: StreamEvent[] = [];
    // A CR at the very end may be the first half of a CRLF still on its way: it waits.
    const held = buffer.endsWith('\r') ? '\r' : '';
    const text = (held ? buffer.slice(0, -1) : buffer).replace(/\r\n?/g, '\n');
    let start = 0;
    for (;;) {
        const end = text.indexOf('\n\n', start);
        if (end < 0) break;
        const block = text.slice(start, end);
        start = end + 2;
        let event = 'message';
        const data: string[] = [];
        for (const line of block.split('\n')) {
            if (line === '' || line.startsWith(':')) continue; // keep-alive or comment
            const colon = line.indexOf(':');
            const field = colon < 0 ? line : line.slice(0, colon);
            let value = colon < 0 ? '' : line.slice(colon + 1);
            if (value.startsWith(' ')) value = value.slice(1);
            if (field === 'event') event = value;
            else if (field === 'data') data.push(value);
        }
        if (data.length > 0) events.push({ event, data: data.join('\n') });
    }
    return { events, rest: text.slice(start) + held };
}

export function scanFinished(job: ScanJob): boolean {
    return job.status === 'completed' || job.status === 'failed';
}

// One event's data is one scan record; a stream sending far more than that without a break is
// not one the page should keep in memory.
const maxPending = 1 << 20;

/** Follows a scan until it finishes or `signal` aborts; `onRecord` gets every state seen. */
export async function followScan(
    scanId: string,
    onRecord: (job: ScanJob) => void,
    signal: AbortSignal,
): Promise<ScanJob | null> {
    let last: ScanJob | null = null;
    let failures = 0;
    while (!signal.aborted) {
        try {
            const response = await scanEvents(scanId, signal);
            const reader = response.body?.getReader();
            if (!reader) throw new Error(t('The scan stream has no body.'));
            const decoder = new TextDecoder();
            let pending = '';
            for (;;) {
                const { done, value } = await reader.read();
                if (done) break;
                pending += decoder.decode(value, { stream: true });
                if (pending.length > maxPending)
                    throw new Error(t('The scan stream sent an event too large to read.'));
                const { events, rest } = parseEvents(pending);
                pending = rest;
                for (const e of events) {
                    if (e.event !== 'snapshot' && e.event !== 'progress') continue;
                    last = JSON.parse(e.data) as ScanJob;
                    failures = 0;
                    onRecord(last);
                }
            }
            if (last && scanFinished(last)) return last;
            // The stream ended with the scan still going (a restart, a proxy's time-out): ask again.
        } catch (error) {
            if (isAbort(error) || signal.aborted) return last;
            // A scan the server does not know (or no longer shows this account) will not come back.
            if (
                error instanceof ApiError &&
                error.status >= 400 &&
                error.status < 500 &&
                error.status !== 408 &&
                error.status !== 429
            )
                throw error;
            failures++;
            if (failures > 8) throw error;
        }
        await pause(Math.min(1000 * 2 ** failures, 15_000), signal);
    }
    return last;
}

function pause(ms: number, signal: AbortSignal): Promise<void> {
    return new Promise((resolve) => {
        const timer = setTimeout(done, ms);
        function done() {
            clearTimeout(timer);
            signal.removeEventListener('abort', done);
            resolve();
        }
        signal.addEventListener('abort', done, { once: true });
    });
}
