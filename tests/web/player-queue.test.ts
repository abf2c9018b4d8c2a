import test from 'node:test';
import assert from 'node:assert/strict';
import * as Q from '../../web/src/player/queue';

// Songs are plain letters here; the queue never looks inside them.
function queueOf(songs: string, current = 0, repeat: Q.Repeat = 'off'): Q.Queue<string> {
    return { ...Q.replaceSongs(Q.emptyQueue<string>(), songs.split(''), current), repeat };
}
const order = (q: Q.Queue<string>) => q.entries.map((e) => e.song).join('');
const now = (q: Q.Queue<string>) => Q.currentEntry(q)?.song ?? null;

// A generator of the same "random" numbers every run.
function seeded(seed: number): () => number {
    let s = seed;
    return () => {
        s = (s * 1103515245 + 12345) % 2147483648;
        return s / 2147483648;
    };
}

test('moving an entry puts it at the target index and the current track stays current', () => {
    const cases: Array<[string, number, number, number, string, string]> = [
        // songs, current, from, to, order after, current after
        ['abcde', 2, 0, 4, 'bcdea', 'c'],
        ['abcde', 2, 4, 0, 'eabcd', 'c'],
        ['abcde', 2, 2, 0, 'cabde', 'c'], // the current track itself moves
        ['abcde', 2, 1, 3, 'acdbe', 'c'], // from before the current to after it
        ['abcde', 2, 3, 1, 'adbce', 'c'],
        ['abcde', 0, 1, 9, 'acdeb', 'a'], // past the end: to the end
        ['abcde', 0, 2, 2, 'abcde', 'a'],
    ];
    for (const [songs, current, from, to, after, playing] of cases) {
        const q = Q.move(queueOf(songs, current), from, to);
        assert.equal(order(q), after, `${songs} move ${from}->${to}`);
        assert.equal(now(q), playing, `${songs} move ${from}->${to} keeps the current track`);
    }
});

test('the same song queued twice is two entries that move and go apart', () => {
    let q = queueOf('aba', 0);
    q = Q.remove(q, 2);
    assert.equal(order(q), 'ab');
    assert.equal(now(q), 'a');
    assert.equal(q.current, 0, 'removing the later copy leaves the playing one current');
    assert.notEqual(queueOf('aa').entries[0].key, queueOf('aa').entries[1].key);
});

test('shuffle keeps the current track current, first, and turning it off restores the order', () => {
    for (let seed = 1; seed < 40; seed++) {
        const q = queueOf('abcdefgh', 5);
        const shuffled = Q.setShuffle(q, true, seeded(seed));
        assert.equal(now(shuffled), 'f');
        assert.equal(shuffled.current, 0);
        assert.deepEqual([...order(shuffled)].sort().join(''), 'abcdefgh', 'every song is still there once');
        const back = Q.setShuffle(shuffled, false);
        assert.equal(order(back), 'abcdefgh');
        assert.equal(now(back), 'f');
    }
    // Over many seeds the rest does not always come out in the same order.
    const orders = new Set<string>();
    for (let seed = 1; seed < 40; seed++) orders.add(order(Q.setShuffle(queueOf('abcdefgh', 5), true, seeded(seed))));
    assert.ok(orders.size > 10, `only ${orders.size} distinct shuffles`);
});

test('songs added or removed while shuffled keep their place when shuffle goes off', () => {
    let q = Q.setShuffle(queueOf('abcde', 1), true, seeded(7));
    q = Q.playNext(q, ['x']); // after the current track, in both orders
    q = Q.append(q, ['y']);
    assert.equal(q.entries[q.current + 1].song, 'x', 'play next is next while shuffled');
    q = Q.remove(q, q.entries.findIndex((e) => e.song === 'd'));
    q = Q.setShuffle(q, false);
    assert.equal(order(q), 'abxcey');
    assert.equal(now(q), 'b');
});

test('starting a new queue with shuffle on plays the chosen song first', () => {
    const on = Q.setShuffle(queueOf('ab', 0), true, seeded(3));
    const q = Q.replaceSongs(on, ['p', 'q', 'r', 's', 't'], 3, seeded(5));
    assert.ok(q.shuffle);
    assert.equal(q.current, 0);
    assert.equal(now(q), 's');
    assert.equal(order(Q.setShuffle(q, false)), 'pqrst');
});

test('next follows the repeat mode: stop at the end, wrap, or play the track again when it ended', () => {
    const cases: Array<[Q.Repeat, number, boolean, number | null]> = [
        // repeat, current of 3, track ended (not skipped), next index
        ['off', 0, true, 1],
        ['off', 2, true, null],
        ['off', 2, false, null],
        ['all', 2, true, 0],
        ['all', 2, false, 0],
        ['one', 1, true, 1], // repeat one plays the ended track again
        ['one', 1, false, 2], // but the next button moves on
        ['one', 2, false, 0],
    ];
    for (const [repeat, current, ended, expected] of cases) {
        assert.equal(Q.nextIndex(queueOf('abc', current, repeat), ended), expected, `${repeat} at ${current}, ended ${ended}`);
    }
    assert.equal(Q.nextIndex(Q.emptyQueue<string>(), true), null);
});

test('previous restarts a track under way and otherwise goes back', () => {
    const cases: Array<[Q.Repeat, number, number, number]> = [
        // repeat, current of 3, position in seconds, target index
        ['off', 1, 10, 1], // well into the track: start it again
        ['off', 1, 1, 0],
        ['off', 0, 1, 0], // the first track: starts again
        ['all', 0, 1, 2], // wraps to the last under repeat all
        ['one', 2, 0.5, 1],
    ];
    for (const [repeat, current, at, expected] of cases) {
        assert.equal(Q.previousIndex(queueOf('abc', current, repeat), at), expected, `${repeat} at ${current}, ${at}s`);
    }
});

test('play next goes right after the current track; add goes to the end; both start an empty queue', () => {
    let q = queueOf('abc', 1);
    q = Q.playNext(q, ['x', 'y']);
    assert.equal(order(q), 'abxyc');
    q = Q.append(q, ['z']);
    assert.equal(order(q), 'abxycz');
    assert.equal(now(q), 'b');
    assert.deepEqual(Q.upcoming(q).map((e) => e.song), ['x', 'y', 'c', 'z']);

    const empty = Q.append(Q.emptyQueue<string>(), ['m', 'n']);
    assert.equal(now(empty), 'm');
    assert.equal(now(Q.playNext(Q.emptyQueue<string>(), ['m'])), 'm');
});

test('removing the current entry makes the following one current, or the one before at the end', () => {
    assert.equal(now(Q.remove(queueOf('abc', 1), 1)), 'c');
    assert.equal(now(Q.remove(queueOf('abc', 2), 2)), 'b');
    assert.equal(now(Q.remove(queueOf('abc', 2), 0)), 'c');
    assert.equal(Q.remove(queueOf('a', 0), 0).current, -1);
});

test('clearing keeps only what is playing, or empties the queue', () => {
    const kept = Q.clearUpcoming(queueOf('abc', 1), true);
    assert.equal(order(kept), 'b');
    assert.equal(now(kept), 'b');
    const gone = Q.clearUpcoming(queueOf('abc', 1), false);
    assert.equal(gone.entries.length, 0);
    assert.equal(now(gone), null);
});

test('repeat cycles off, all, one', () => {
    assert.equal(Q.nextRepeat('off'), 'all');
    assert.equal(Q.nextRepeat('all'), 'one');
    assert.equal(Q.nextRepeat('one'), 'off');
});
