// The arithmetic of the virtualised song list, apart from the page so it can be tested alone:
// which rows are in view, which pages hold them, and which to fetch ahead of the scrolling.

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
 * The pages to have at hand for a list of `count` rows: those that hold the rows in view, and
 * `ahead` more in the direction of travel (1 down, -1 up; 0, still, one either side), so that the
 * rows scrolled into are there before they show.
 */
export function wantedPages(
    window: Window,
    count: number,
    direction: number,
    ahead = 1,
    size = pageSize,
): number[] {
    const pages = pagesFor(window, size);
    if (pages.length === 0) return pages;
    const last = Math.max(0, Math.ceil(count / size) - 1);
    const reach = direction === 0 ? 1 : ahead;
    for (let k = 1; k <= reach; k++) {
        if (direction >= 0 && pages[pages.length - 1]! + 1 <= last)
            pages.push(pages[pages.length - 1]! + 1);
        if (direction <= 0 && pages[0]! - 1 >= 0) pages.unshift(pages[0]! - 1);
    }
    return pages;
}
