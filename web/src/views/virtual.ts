// The arithmetic of the virtualised song list, apart from the page so it can be tested alone:
// which rows are in view, which pages hold them, and how long a list is that can only be read
// by offset.

export const rowHeight = 60;
export const pageSize = 200;
const overscan = 8;

export interface Window {
    start: number;
    end: number; // exclusive
}

/** The rows to draw for a list whose top edge is `top` px below the viewport's top (negative once scrolled past). */
export function visibleRows(
    top: number,
    viewport: number,
    count: number,
    row = rowHeight,
    extra = overscan,
): Window {
    const from = Math.max(0, -top);
    const start = Math.max(0, Math.floor(from / row) - extra);
    const end = Math.min(count, Math.ceil((from + viewport) / row) + extra);
    return { start: Math.min(start, end), end };
}

/** The pages that hold rows start..end-1. */
export function pagesFor(window: Window, size = pageSize): number[] {
    if (window.end <= window.start) return [];
    const out: number[] = [];
    for (let p = Math.floor(window.start / size); p <= Math.floor((window.end - 1) / size); p++)
        out.push(p);
    return out;
}

/**
 * The number of rows of a list that can only be read by offset: `exists(n)` tells whether row n
 * exists; `known` rows are known to exist. Doubles past the end, a few offsets at a time, then
 * narrows the gap by asking several offsets inside it at once, so a list of 100,000 takes about
 * ten round trips of at most `fanout` parallel requests.
 */
export async function findCount(
    known: number,
    exists: (n: number) => Promise<boolean>,
    fanout = 5,
): Promise<number> {
    let low = known; // rows 0..low-1 exist
    let high = 0; // row high-1 does not exist, once found
    const limit = 2 ** 31;
    for (let next = Math.max(known * 2, 1); high === 0;) {
        const batch: number[] = [];
        for (; batch.length < fanout && next <= limit; next *= 2) batch.push(next);
        if (batch.length === 0) return low; // longer than any list this client can show
        const answers = await Promise.all(batch.map((n) => exists(n - 1)));
        for (let i = 0; i < batch.length; i++) {
            if (answers[i]) {
                low = batch[i]!;
            } else {
                high = batch[i]!;
                break;
            }
        }
    }
    while (high - low > 1) {
        const probes: number[] = [];
        for (let i = 1; i <= fanout; i++) {
            const n = low + Math.floor(((high - low) * i) / (fanout + 1));
            if (n > low && n < high && !probes.includes(n)) probes.push(n);
        }
        const answers = await Promise.all(probes.map((n) => exists(n - 1)));
        let nextHigh = high;
        for (let i = 0; i < probes.length; i++) {
            if (answers[i]) {
                low = probes[i]!;
            } else {
                nextHigh = probes[i]!;
                break;
            }
        }
        high = nextHigh;
    }
    return low;
}
