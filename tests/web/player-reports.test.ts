import test from 'node:test';
import assert from 'node:assert/strict';
import { ListenTracker, MAX_THRESHOLD_MS, thresholdMs } from '../../web/src/player/reports';

// Plays from `from` to `to` seconds in steps of a quarter second, as progress events come;
// returns how many times the tracker said "submit".
function listen(t: ListenTracker, from: number, to: number): number {
    let submits = 0;
    t.jumped(from);
    for (let at = from + 0.25; at <= to + 1e-9; at += 0.25) if (t.progress(at)) submits++;
    return submits;
}

test('the threshold is half the track or four minutes, whichever is less', () => {
    const cases: Array<[number, number]> = [
        [6_000, 3_000],
        [200_000, 100_000],
        [480_000, MAX_THRESHOLD_MS],
        [3_600_000, MAX_THRESHOLD_MS],
        [0, MAX_THRESHOLD_MS], // unknown length: only the four minutes
    ];
    for (const [duration, expected] of cases) assert.equal(thresholdMs(duration), expected, `${duration} ms`);
});

test('a play is submitted once, when the threshold has been heard', () => {
    const t = new ListenTracker(10_000);
    assert.equal(listen(t, 0, 4.75), 0, 'not before half');
    assert.equal(listen(t, 4.75, 5.25), 1, 'at half');
    assert.equal(listen(t, 5.25, 10), 0, 'and never again in the same play');
    assert.ok(t.done);
});

test('a long track is submitted after four minutes of listening', () => {
    const t = new ListenTracker(20 * 60_000);
    assert.equal(listen(t, 0, 239.5), 0);
    assert.equal(listen(t, 239.5, 240.25), 1);
});

test('seeking forward does not count as listening', () => {
    const t = new ListenTracker(10_000);
    assert.equal(listen(t, 0, 1), 0);
    // A jump to 9 s: the position is past half, but only a second has been heard.
    t.jumped(9);
    assert.equal(t.progress(9.25), false);
    assert.ok(t.heard < 1_500, `heard ${t.heard} ms`);
    // Seeking back and hearing the same stretch again does count: it was listened to.
    assert.equal(listen(t, 0, 4), 1);
});

test('a jump nobody announced, or a resume after a pause, adds nothing', () => {
    const t = new ListenTracker(60_000);
    listen(t, 0, 2);
    // Straight from 2 s to 40 s without a seeking event: not counted.
    assert.equal(t.progress(40), false);
    assert.ok(t.heard <= 2_000 + 1e-6);
    // Paused at 40, resumed at 55 (the element moved while the tab slept): not counted.
    t.paused();
    assert.equal(t.progress(55), false);
    assert.ok(t.heard <= 2_000 + 1e-6);
    // Backwards steps never count.
    t.progress(50);
    assert.ok(t.heard <= 2_000 + 1e-6);
});

test('a track skipped before the threshold is never submitted', () => {
    const t = new ListenTracker(200_000);
    assert.equal(listen(t, 0, 60), 0);
    assert.equal(t.done, false);
});

test('a length learned from the media replaces an unknown one', () => {
    const t = new ListenTracker(0);
    t.setDuration(8_000);
    assert.equal(listen(t, 0, 4), 1);
});
