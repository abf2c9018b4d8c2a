import { session } from '../api';
import { savedQueue, saveQueue } from '../api/user-data';
import {
    isPlaying,
    onQueueChange,
    positionMs,
    queue,
    resetForAccount,
    restoreState,
    source,
} from './engine';

// The saved play queue: read back once after sign-in, written (debounced) whenever the queue
// or the place in it changes, so a reload or another browser carries on where the person was.

// The server keeps at most this many entries.
export const MAX_SAVED = 10_000;
const SAVE_DELAY_MS = 1_000;
// While playing, the position is written this often even when nothing else changes.
const POSITION_EVERY_MS = 10_000;
const CLIENT_NAME = 'Tarnwick web';

let timer: ReturnType<typeof setTimeout> | null = null;
let ticker: ReturnType<typeof setInterval> | null = null;
let restored = false;
let installed = false;
let lastSent = '';
// The account whose queue this is.
let owner: string | null = null;

function body(): {
    track_ids: string[];
    current: string | null;
    position_ms: number;
    client: string;
} {
    const q = queue.value;
    const ids = q.entries.map((e) => e.song.id);
    const cur = q.current >= 0 ? (q.entries[q.current]?.song.id ?? null) : null;
    // Over the server's bound, keep the stretch around the current track.
    let kept = ids;
    if (ids.length > MAX_SAVED) {
        const from = Math.max(0, Math.min(q.current - MAX_SAVED / 2, ids.length - MAX_SAVED));
        kept = ids.slice(from, from + MAX_SAVED);
    }
    return { track_ids: kept, current: cur, position_ms: positionMs(), client: CLIENT_NAME };
}

function send(): void {
    timer = null;
    if (source.value.kind !== 'account' || !restored) return;
    const payload = body();
    const text = JSON.stringify(payload);
    if (text === lastSent) return;
    lastSent = text;
    saveQueue(payload).catch(() => {
        // Sent again with the next change.
        lastSent = '';
    });
}

function schedule(): void {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(send, SAVE_DELAY_MS);
}

function install(): void {
    if (installed) return;
    installed = true;
    onQueueChange(() => schedule());
    isPlaying.subscribe((playing) => {
        if (playing && ticker === null) {
            ticker = setInterval(schedule, POSITION_EVERY_MS);
        } else if (!playing && ticker !== null) {
            clearInterval(ticker);
            ticker = null;
        }
    });
    // Someone else signed in on this page (after a sign-out): their own queue, not this one.
    session.subscribe((now) => {
        if (!now) return;
        if (owner === null) {
            owner = now.user.id;
            return;
        }
        if (now.user.id === owner) return;
        if (timer !== null) clearTimeout(timer);
        timer = null;
        restored = false;
        resetForAccount();
        void restoreSavedQueue();
    });
    // Leaving the page: whatever is pending goes now.
    addEventListener('pagehide', () => {
        if (timer !== null) {
            clearTimeout(timer);
            send();
        }
    });
}

// The saved queue read back and shown where it was left, ready to play; from here on changes
// are saved.
export async function restoreSavedQueue(): Promise<void> {
    install();
    if (source.value.kind !== 'account') return;
    owner = session.value?.user.id ?? null;
    try {
        const saved = await savedQueue();
        let taken = true;
        if (saved && Array.isArray(saved.songs) && saved.songs.length > 0) {
            taken = restoreState(
                saved.songs,
                saved.current ?? null,
                Number(saved.position_ms) || 0,
            );
        }
        restored = true;
        // Something started playing before the answer came: that queue is the one to keep.
        lastSent = taken ? JSON.stringify(body()) : '';
        if (!taken) schedule();
    } catch {
        // No saved queue to show; the next change saves a new one.
        restored = true;
    }
}
