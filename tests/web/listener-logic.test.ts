import test from 'node:test';
import assert from 'node:assert/strict';
import { labelStride, niceTop, ticks } from '../../web/src/charts/scale';
import { activeLine, chooseSheet } from '../../web/src/lyrics/sync';
import { decide, dropSlot, longTrackMs, placeOf } from '../../web/src/views/listener-logic';
import { conditionOf, editOf, fields, operatorsFor, refusalPlace, rowOf, rulesOf, withField } from '../../web/src/views/smart-rules';
import type { SmartRules } from '../../web/src/views/listening';

test('the line lit is the last one started, wherever the position is', () => {
    const lines = [{ start: 0, value: 'a' }, { start: 2500, value: 'b' }, { start: 5000, value: 'c' }, { start: 8000, value: 'd' }];
    const cases: Array<[number, number]> = [[0, 0], [2499, 0], [2500, 1], [4999, 1], [5000, 2], [7999, 2], [8000, 3], [600000, 3]];
    for (const [ms, index] of cases) assert.equal(activeLine(lines, ms), index, `at ${ms} ms`);
    assert.equal(activeLine([{ start: 1000, value: 'late' }], 500), -1, 'before the first line nothing is lit');
    assert.equal(activeLine([], 1000), -1);
});

test('a synced sheet is preferred over a plain one, and an empty sheet is never chosen', () => {
    const plain = { synced: false, line: [{ value: 'x' }], lang: 'eng', displayTitle: 't', displayArtist: null };
    const synced = { ...plain, synced: true, line: [{ start: 0, value: 'y' }] };
    const emptySynced = { ...synced, line: [] };
    assert.equal(chooseSheet([plain, synced]), synced);
    assert.equal(chooseSheet([emptySynced, plain]), plain);
    assert.equal(chooseSheet([emptySynced]), null);
});

test('a dragged entry lands in the gap under the pointer', () => {
    const mids = [30, 90, 150, 210]; // four rows of 60 px
    const cases: Array<[number, number, number, number]> = [
        // from, pointer y → gap, final place
        [0, 170, 3, 2], // first row dropped on the lower half of the third
        [0, 130, 2, 1], // on the upper half of the third: before it
        [0, 20, 0, 0], // back where it was
        [3, 10, 0, 0], // last to the top
        [1, 500, 4, 3], // below the list: to the end
        [2, 100, 2, 2], // within its own rows: no move
    ];
    for (const [from, y, slot, place] of cases) {
        assert.equal(dropSlot(mids, y), slot, `gap at ${y}`);
        assert.equal(placeOf(from, slot), place, `from ${from} at ${y}`);
    }
});

test('every field offers only the operators the server admits for its kind, with values typed after it', () => {
    assert.deepEqual(operatorsFor('starred'), ['is']);
    assert.ok(operatorsFor('year').includes('between') && !operatorsFor('year').includes('contains'));
    assert.ok(operatorsFor('last_played').includes('in_the_last') && !operatorsFor('last_played').includes('is'));
    assert.equal(fields.length, 15, 'each field the server accepts');
    const cases: Array<[Parameters<typeof conditionOf>[0], unknown]> = [
        [{ field: 'genre', operator: 'is', value: 'Jazz', value2: '' }, 'Jazz'],
        [{ field: 'year', operator: 'is', value: '1994', value2: '' }, 1994],
        [{ field: 'year', operator: 'between', value: '1990', value2: '1999' }, [1990, 1999]],
        [{ field: 'starred', operator: 'is', value: 'false', value2: '' }, false],
        [{ field: 'last_played', operator: 'in_the_last', value: '30', value2: '' }, 30],
        [{ field: 'date_added', operator: 'before', value: '2024-01-31', value2: '' }, '2024-01-31'],
        [{ field: 'format', operator: 'is', value: '.FLAC', value2: '' }, 'flac'],
        // Not a whole number: sent as typed, so the server's refusal names the rule.
        [{ field: 'rating', operator: 'is', value: '4.5', value2: '' }, '4.5'],
    ];
    for (const [row, value] of cases) assert.deepEqual(conditionOf(row).value, value, `${row.field} ${row.operator}`);
    for (const [row] of cases.slice(0, 7)) {
        const back = rowOf(conditionOf(row));
        assert.deepEqual(conditionOf(back), conditionOf(row), 'a stored rule reads back as it was written');
    }
});

test('changing the field keeps what still fits and resets what does not', () => {
    const text = { field: 'artist', operator: 'starts_with', value: 'Ab', value2: '' };
    assert.deepEqual(withField(text, 'album'), { field: 'album', operator: 'starts_with', value: 'Ab', value2: '' });
    assert.deepEqual(withField(text, 'year'), { field: 'year', operator: 'is', value: '', value2: '' });
    assert.deepEqual(withField(text, 'starred'), { field: 'starred', operator: 'is', value: 'true', value2: '' });
});

test('the rule set round-trips through the editor, and a refusal points at its rule or part', () => {
    const rules: SmartRules = {
        match: 'any' as const,
        conditions: [{ field: 'year', operator: 'between', value: [1990, 1999] }],
        sort: 'random',
        order: 'desc' as const,
        limit: 25,
    };
    assert.deepEqual(rulesOf(editOf(rules)), rules);
    assert.deepEqual(rulesOf({ ...editOf(rules), sort: '', limit: '' }).sort, null);
    assert.deepEqual(refusalPlace('conditions[3].value'), { row: 3 });
    assert.deepEqual(refusalPlace('conditions[0]'), { row: 0 });
    assert.deepEqual(refusalPlace('limit'), { part: 'limit' });
    assert.deepEqual(refusalPlace('conditions'), { part: 'rules' });
    assert.deepEqual(refusalPlace(undefined), { part: 'rules' });
});

test('the value axis ends on a round number at or above the largest bar', () => {
    const cases: Array<[number, number]> = [[0, 1], [1, 1], [3, 5], [7, 10], [12, 20], [99, 100], [101, 200], [4500, 5000]];
    for (const [max, top] of cases) assert.equal(niceTop(max), top, `max ${max}`);
    // Counts are whole: so are the ticks.
    const tickCases: Array<[number, number[]]> = [[1, [0, 1]], [2, [0, 1, 2]], [5, [0, 1, 2, 3, 4, 5]], [10, [0, 2, 4, 6, 8, 10]], [20, [0, 5, 10, 15, 20]], [500, [0, 125, 250, 375, 500]]];
    for (const [top, expected] of tickCases) assert.deepEqual(ticks(top), expected, `top ${top}`);
    assert.equal(labelStride(30, 12), 3);
    assert.equal(labelStride(7, 12), 1);
});

test('a long track keeps its place as it plays and forgets it at the end; a short one never has one', () => {
    const long = longTrackMs + 60_000;
    const cases: Array<[number, number, number | null, boolean, string]> = [
        [180_000, 90, null, false, 'none'], // a song
        [long, 2, null, false, 'none'], // just started
        [long, 60, null, false, 'save'],
        [long, 60, 50, false, 'none'], // saved a moment ago
        [long, 66, 50, false, 'save'],
        [long, 52, 50, true, 'save'], // paused: saved at once
        [long, long / 1000 - 10, 600, false, 'forget'], // at the end
        [long, long / 1000 - 10, null, false, 'none'],
    ];
    for (const [length, at, saved, force, action] of cases) assert.equal(decide(length, at, saved, force), action, `${length} ms at ${at} s`);
});
