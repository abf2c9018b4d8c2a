import test from 'node:test';
import assert from 'node:assert/strict';
import { pagesFor, visibleRows, wantedPages } from '../../web/src/views/virtual';

test('only the rows in view and a few around them are drawn, wherever the list is scrolled', () => {
    const row = 60;
    const count = 100_000;
    const cases: Array<[number, number, number, number]> = [
        // list top relative to the viewport, viewport height → first row, end row
        [200, 800, 0, Math.ceil(800 / row) + 8], // list starts below the top bar
        [-6000, 800, 100 - 8, Math.ceil(6800 / row) + 8],
        [-(count * row - 800), 800, count - Math.ceil(800 / row) - 8, count], // at the very end
        [-(count * row + 5000), 800, count, count], // scrolled past it
    ];
    for (const [top, viewport, start, end] of cases) {
        const w = visibleRows(top, viewport, count, row, 8);
        assert.deepEqual(w, { start, end }, `top ${top}`);
        assert.ok(w.end - w.start < 300, 'a few hundred elements at most');
    }
    assert.deepEqual(visibleRows(0, 800, 0), { start: 0, end: 0 });
});

test('the pages fetched are exactly those that hold the rows in view', () => {
    assert.deepEqual(pagesFor({ start: 0, end: 30 }, 200), [0]);
    assert.deepEqual(pagesFor({ start: 190, end: 230 }, 200), [0, 1]);
    assert.deepEqual(pagesFor({ start: 200, end: 400 }, 200), [1]);
    assert.deepEqual(pagesFor({ start: 99_980, end: 100_000 }, 200), [499]);
    assert.deepEqual(pagesFor({ start: 5, end: 5 }, 200), []);
});

test('the page ahead in the direction of travel is fetched with those in view, never past the ends', () => {
    const cases: Array<[{ start: number; end: number }, number, number, number[]]> = [
        // window, count, direction → pages
        [{ start: 150, end: 180 }, 100_000, 1, [0, 1]], // going down: the next page too
        [{ start: 450, end: 480 }, 100_000, -1, [1, 2]], // going up: the one before
        [{ start: 450, end: 480 }, 100_000, 0, [1, 2, 3]], // still: one either side
        [{ start: 190, end: 230 }, 100_000, 1, [0, 1, 2]],
        [{ start: 99_980, end: 100_000 }, 100_000, 1, [499]], // nothing past the end
        [{ start: 0, end: 20 }, 100_000, -1, [0]], // nor before the start
        [{ start: 0, end: 20 }, 20, 0, [0]],
        [{ start: 5, end: 5 }, 100_000, 1, []],
    ];
    for (const [window, count, direction, pages] of cases)
        assert.deepEqual(wantedPages(window, count, direction, 1, 200), pages, JSON.stringify(window));
    assert.deepEqual(wantedPages({ start: 150, end: 180 }, 100_000, 1, 2, 200), [0, 1, 2]);
});
