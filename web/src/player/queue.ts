// The play queue as plain data: which songs, in which order, which one is playing, and the
// shuffle and repeat modes. Every change returns a new queue, so the player can hold it in a
// signal and the rules can be tested without a browser.

export type Repeat = 'off' | 'all' | 'one';

export interface Entry<T> {
    // Unique within the queue, so the same song can be queued twice and still be moved,
    // removed and keyed apart.
    key: string;
    song: T;
}

export interface Queue<T> {
    entries: Entry<T>[];
    // Index of the current entry, -1 when nothing is current.
    current: number;
    shuffle: boolean;
    repeat: Repeat;
    // While shuffled, the keys in the order the queue had before shuffling (kept up to date
    // with additions and removals), so turning shuffle off restores it.
    unshuffled: string[] | null;
}

// Going back within this many seconds of a track's start goes to the previous track; later it
// starts the current one again.
export const RESTART_THRESHOLD_S = 3;

let keySeq = 0;
function newKey(): string {
    keySeq += 1;
    return `q${keySeq}`;
}

export function entriesOf<T>(songs: readonly T[]): Entry<T>[] {
    return songs.map((song) => ({ key: newKey(), song }));
}

export function emptyQueue<T>(): Queue<T> {
    return { entries: [], current: -1, shuffle: false, repeat: 'off', unshuffled: null };
}

export function currentEntry<T>(q: Queue<T>): Entry<T> | null {
    return q.current >= 0 && q.current < q.entries.length ? q.entries[q.current] : null;
}

// A new queue of `songs` starting at `start`, keeping the modes of `q`. With shuffle on, the
// starting song plays first and the rest follow in a random order.
export function replaceSongs<T>(
    q: Queue<T>,
    songs: readonly T[],
    start = 0,
    random: () => number = Math.random,
): Queue<T> {
    const entries = entriesOf(songs);
    const current = entries.length === 0 ? -1 : clamp(start, 0, entries.length - 1);
    const fresh: Queue<T> = { ...q, entries, current, unshuffled: null, shuffle: false };
    return q.shuffle ? setShuffle(fresh, true, random) : fresh;
}

// Songs to play right after the current one, in their given order.
export function playNext<T>(q: Queue<T>, songs: readonly T[]): Queue<T> {
    const added = entriesOf(songs);
    if (added.length === 0) return q;
    const at = q.current < 0 ? q.entries.length : q.current + 1;
    const entries = [...q.entries.slice(0, at), ...added, ...q.entries.slice(at)];
    let unshuffled = q.unshuffled;
    if (unshuffled) {
        const cur = currentEntry(q);
        const pos = cur ? unshuffled.indexOf(cur.key) + 1 : unshuffled.length;
        unshuffled = [
            ...unshuffled.slice(0, pos),
            ...added.map((e) => e.key),
            ...unshuffled.slice(pos),
        ];
    }
    const current = q.current < 0 ? at : q.current;
    return { ...q, entries, current, unshuffled };
}

// Songs added at the end of the queue. An empty queue makes the first of them current.
export function append<T>(q: Queue<T>, songs: readonly T[]): Queue<T> {
    const added = entriesOf(songs);
    if (added.length === 0) return q;
    const entries = [...q.entries, ...added];
    const unshuffled = q.unshuffled ? [...q.unshuffled, ...added.map((e) => e.key)] : null;
    const current = q.current < 0 ? q.entries.length : q.current;
    return { ...q, entries, current, unshuffled };
}

// Removes the entry at `index`. Removing the current entry makes the one after it current (or
// the one before, at the end); the caller decides whether playback follows.
export function remove<T>(q: Queue<T>, index: number): Queue<T> {
    if (index < 0 || index >= q.entries.length) return q;
    const gone = q.entries[index];
    const entries = q.entries.filter((_, i) => i !== index);
    let current = q.current;
    if (index < q.current) current -= 1;
    else if (index === q.current) current = Math.min(index, entries.length - 1);
    const unshuffled = q.unshuffled ? q.unshuffled.filter((k) => k !== gone.key) : null;
    return { ...q, entries, current: entries.length === 0 ? -1 : current, unshuffled };
}

// Moves the entry at `from` so that it ends up at index `to`; the current entry stays current
// wherever it lands.
export function move<T>(q: Queue<T>, from: number, to: number): Queue<T> {
    const n = q.entries.length;
    if (from < 0 || from >= n) return q;
    const target = clamp(to, 0, n - 1);
    if (target === from) return q;
    const entries = q.entries.slice();
    const [moved] = entries.splice(from, 1);
    entries.splice(target, 0, moved);
    const cur = currentEntry(q);
    const current = cur ? entries.indexOf(cur) : -1;
    return { ...q, entries, current };
}

// Everything but the current entry goes, so what plays keeps playing; with nothing playing the
// queue empties.
export function clearUpcoming<T>(q: Queue<T>, keepCurrent: boolean): Queue<T> {
    const cur = currentEntry(q);
    if (!keepCurrent || !cur)
        return { ...q, entries: [], current: -1, unshuffled: q.shuffle ? [] : null };
    return { ...q, entries: [cur], current: 0, unshuffled: q.shuffle ? [cur.key] : null };
}

// Turning shuffle on keeps the current entry current and moves it to the front, the others
// following in a random order; turning it off puts the entries back in their earlier order.
export function setShuffle<T>(
    q: Queue<T>,
    on: boolean,
    random: () => number = Math.random,
): Queue<T> {
    if (on === q.shuffle) return q;
    const cur = currentEntry(q);
    if (on) {
        const unshuffled = q.entries.map((e) => e.key);
        const rest = q.entries.filter((e) => e !== cur);
        for (let i = rest.length - 1; i > 0; i--) {
            const j = Math.floor(random() * (i + 1));
            [rest[i], rest[j]] = [rest[j], rest[i]];
        }
        const entries = cur ? [cur, ...rest] : rest;
        return { ...q, entries, current: cur ? 0 : -1, shuffle: true, unshuffled };
    }
    const order = new Map((q.unshuffled ?? []).map((k, i) => [k, i]));
    // Entries the saved order does not know (there should be none) keep their place at the end.
    const entries = q.entries
        .map((e, i) => ({ e, rank: order.get(e.key) ?? order.size + i }))
        .sort((a, b) => a.rank - b.rank)
        .map((x) => x.e);
    return {
        ...q,
        entries,
        current: cur ? entries.indexOf(cur) : -1,
        shuffle: false,
        unshuffled: null,
    };
}

export function setRepeat<T>(q: Queue<T>, repeat: Repeat): Queue<T> {
    return { ...q, repeat };
}

export function nextRepeat(repeat: Repeat): Repeat {
    return repeat === 'off' ? 'all' : repeat === 'all' ? 'one' : 'off';
}

// Where playback goes after the current entry. `ended` is true when the track played to its
// end (repeat one plays it again), false when the listener asked for the next track (which
// moves on even under repeat one). Null: the queue is over and playback stops.
export function nextIndex<T>(q: Queue<T>, ended: boolean): number | null {
    const n = q.entries.length;
    if (n === 0) return null;
    if (q.current < 0) return 0;
    if (ended && q.repeat === 'one') return q.current;
    if (q.current + 1 < n) return q.current + 1;
    return q.repeat === 'off' ? null : 0;
}

// Where the previous button goes: the start of the current track once it has played a few
// seconds, otherwise the entry before (wrapping to the last under repeat all). Returns the
// current index to mean "start it again".
export function previousIndex<T>(q: Queue<T>, positionS: number): number | null {
    const n = q.entries.length;
    if (n === 0) return null;
    if (q.current < 0) return 0;
    if (positionS > RESTART_THRESHOLD_S) return q.current;
    if (q.current > 0) return q.current - 1;
    return q.repeat === 'all' ? n - 1 : q.current;
}

export function jumpTo<T>(q: Queue<T>, index: number): Queue<T> {
    if (index < 0 || index >= q.entries.length) return q;
    return { ...q, current: index };
}

// The entries that will play after the current one, in order (without wrapping).
export function upcoming<T>(q: Queue<T>): Entry<T>[] {
    return q.entries.slice(q.current + 1);
}

function clamp(v: number, lo: number, hi: number): number {
    return Math.max(lo, Math.min(hi, v));
}
