// The arithmetic of the listener's pages, free of the DOM: where a dragged playlist entry lands,
// and when a long track's bookmark is saved or forgotten.

/** The gap a dragged entry is over: how many rows have their middle above the pointer (0 to n). */
export function dropSlot(rowMids: number[], y: number): number {
    let slot = 0;
    while (slot < rowMids.length && y > rowMids[slot]!) slot++;
    return slot;
}

/** The place an entry taken from `from` takes when dropped into gap `slot`. */
export function placeOf(from: number, slot: number): number {
    return slot > from ? slot - 1 : slot;
}

/** Tracks at least this long keep a bookmark. */
export const longTrackMs = 10 * 60 * 1000;
const saveEveryMs = 15_000;
/** Within this of the end counts as finished. */
export const endMarginS = 30;

export interface KeeperDecision {
    action: 'none' | 'save' | 'forget';
}

/** What to do with the bookmark of a track `lengthMs` long, played to `atS`, last saved at `savedAtS`. */
export function decide(
    lengthMs: number,
    atS: number,
    savedAtS: number | null,
    force: boolean,
): KeeperDecision['action'] {
    if (lengthMs < longTrackMs || atS < 5) return 'none';
    if (atS > lengthMs / 1000 - endMarginS) return savedAtS === null ? 'none' : 'forget';
    if (force || savedAtS === null || Math.abs(atS - savedAtS) * 1000 >= saveEveryMs) return 'save';
    return 'none';
}
