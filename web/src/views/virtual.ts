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
export function visibleRows(top: number, viewport: number, count: number, row = rowHeight, extra = overscan): Window {
  const from = Math.max(0, -top);
  const start = Math.max(0, Math.floor(from / row) - extra);
  const end = Math.min(count, Math.ceil((from + viewport) / row) + extra);
  return { start: Math.min(start, end), end };
}

/** The pages that hold rows start..end-1. */
export function pagesFor(window: Window, size = pageSize): number[] {
  if (window.end <= window.start) return [];
  const out: number[] = [];
  for (let p = Math.floor(window.start / size); p <= Math.floor((window.end - 1) / size); p++) out.push(p);
  return out;
}

/**
 * The number of rows of a list that can only be read by offset: `exists(n)` tells whether row n
 * exists; `known` rows are known to exist. Doubles past the end, then halves the gap.
 */
export async function findCount(known: number, exists: (n: number) => Promise<boolean>): Promise<number> {
  let low = known; // rows 0..low-1 exist
  let high = Math.max(known * 2, 1);
  while (await exists(high - 1)) {
    low = high;
    high *= 2;
  }
  // From here row low-1 exists (or low is 0) and row high-1 does not.
  while (high - low > 1) {
    const mid = Math.floor((low + high) / 2);
    if (await exists(mid - 1)) low = mid;
    else high = mid;
  }
  return low;
}

