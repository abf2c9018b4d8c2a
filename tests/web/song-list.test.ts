import test from 'node:test';
import assert from 'node:assert/strict';
import { findCount, pagesFor, visibleRows } from '../../web/src/views/virtual';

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

test('the length of a list read only by offset is found exactly, in few round trips', async () => {
    for (const total of [0, 1, 199, 200, 201, 399, 400, 401, 10_000, 99_999, 100_000, 123_457]) {
        let rounds = 0;
        let inFlight = 0;
        let most = 0;
        const known = Math.min(total, 200);
        const found = await findCount(known, async (n) => {
            inFlight += 1;
            most = Math.max(most, inFlight);
            if (inFlight === 1) rounds += 1;
            await new Promise((resolve) => setTimeout(resolve, 1));
            inFlight -= 1;
            return n < total;
        });
        assert.equal(found, total, `a list of ${total}`);
        assert.ok(rounds <= 12, `${rounds} round trips for ${total}`);
        assert.ok(most <= 5, `${most} requests at once`);
    }
});
