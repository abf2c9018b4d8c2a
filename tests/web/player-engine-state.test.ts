import test from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../../web/src/player/engine-state';

test('only the latest load may act: a newer load, a stop or a station voids the earlier one', () => {
    const voiders: Array<[string, (s: S.PlayState) => void]> = [
        ['a newer load', (s) => void S.loadBegun(s, { autoplay: true, now: 2 })],
        ['a stop', S.stopped],
        ['a station', S.stationTuned],
    ];
    for (const [what, voids] of voiders) {
        const s = S.initialPlayState();
        const first = S.loadBegun(s, { autoplay: true, now: 1 });
        assert.equal(S.isLatest(s, first), true, what);
        voids(s);
        assert.equal(S.isLatest(s, first), false, what);
    }
});

test('now-playing is reported once per play, never for a queue not the account’s own', () => {
    const s = S.initialPlayState();
    S.loadBegun(s, { autoplay: true, now: 1000 });
    assert.equal(S.started(s, false), false, 'a share page reports nothing');
    assert.equal(S.started(s, true), true, 'the first sound of the play is reported');
    assert.equal(S.started(s, true), false, 'sounding again after a pause is the same play');
    // A reload for a seek in a transcode, or for a fresh ticket, is the same play.
    S.loadBegun(s, { autoplay: true, samePlay: true, now: 5000 });
    assert.equal(S.started(s, true), false);
    assert.equal(s.playStartedAt, 1000, 'the play keeps the time it began');
    S.loadBegun(s, { autoplay: true, now: 9000 });
    assert.equal(S.started(s, true), true, 'the next track is a new play');
    assert.equal(s.playStartedAt, 9000);
    // The deck's prepared track beginning on its own is a new play too.
    S.advancedTo(s, 'k2', 12000);
    assert.equal(S.started(s, true), true);
    assert.equal(s.loadedKey, 'k2');
});

test('a failing track gets one fresh ticket, until it has played again', () => {
    const s = S.initialPlayState();
    S.loadBegun(s, { autoplay: true, now: 0 });
    assert.equal(S.retryAllowed(s, 'a'), true, 'the first failure is retried');
    // The retry is a reload of the same play: its failure must show, not loop.
    S.loadBegun(s, { autoplay: true, samePlay: true, now: 0 });
    assert.equal(S.retryAllowed(s, 'a'), false);
    assert.equal(S.retryAllowed(s, 'b'), true, 'another entry has its own try');
    S.started(s, true);
    assert.equal(S.retryAllowed(s, 'b'), true, 'once it played, a later lapse is retried again');
    S.loadBegun(s, { autoplay: true, now: 0 });
    assert.equal(S.retryAllowed(s, 'b'), true, 'a new play starts with its try');
});

test('the next ticket is made sure of once per load, in the last half minute of a known length', () => {
    const cases: Array<[string, number, number, boolean]> = [
        ['far from the end', 300, 100, false],
        ['just outside the margin', 300, 270, false],
        ['inside the margin', 300, 271, true],
        ['a length not known yet', 0, 0, false],
        ['past a length the element misjudged', 10, 40, true],
    ];
    for (const [what, length, at, expected] of cases) {
        const s = S.initialPlayState();
        S.loadBegun(s, { autoplay: true, now: 0 });
        assert.equal(S.nearEnd(s, length, at), expected, what);
    }
    const s = S.initialPlayState();
    S.loadBegun(s, { autoplay: true, now: 0 });
    assert.equal(S.nearEnd(s, 200, 190), true);
    assert.equal(S.nearEnd(s, 200, 195), false, 'the same load asks once');
    S.loadBegun(s, { autoplay: true, samePlay: true, now: 0 });
    assert.equal(S.nearEnd(s, 200, 195), true, 'a reload asks again: its ticket is new');
});

test('what holds the track decides where its time counts from', () => {
    const s = S.initialPlayState();
    S.elementLoaded(s, 'a', true, 42);
    assert.deepEqual([s.mode, s.loadedKey, s.transcoded, s.offsetS], ['element', 'a', true, 42]);
    S.elementLoaded(s, 'a', false, 42);
    assert.equal(s.offsetS, 0, 'a file plays from its own start and seeks itself');
    s.deckSeekTo = 17;
    S.deckLoaded(s, 'b');
    assert.deepEqual([s.mode, s.loadedKey, s.offsetS, s.deckSeekTo], ['deck', 'b', 0, null]);
    S.deckFailed(s);
    assert.deepEqual([s.mode, s.loadedKey], ['element', null]);
});

test('a station holds the element until a track or a stop takes it back', () => {
    const s = S.initialPlayState();
    assert.equal(S.stationStopped(s), false, 'no station, nothing to stop');
    S.stationTuned(s);
    assert.deepEqual([s.mode, s.wantPlaying, s.loadedKey], ['radio', true, null]);
    assert.equal(S.stationStopped(s), true);
    assert.equal(s.wantPlaying, false);
    assert.equal(s.mode, 'radio', 'a stopped station stays held');
    S.loadBegun(s, { autoplay: false, now: 0 });
    assert.equal(s.mode, 'element', 'a track takes the element back');
    assert.equal(s.wantPlaying, false, 'a load without autoplay does not ask for sound');
    S.loadBegun(s, { autoplay: true, now: 0 });
    S.stopped(s);
    assert.equal(s.wantPlaying, false);
});

test('a track plays from the deck when decoded, else streams first and is handed over', () => {
    const cases: Array<
        [string, boolean, (s: S.PlayState) => void, 'deck' | 'handover' | 'element']
    > = [
        ['gapless off or too long for the deck', false, (s) => S.decodeReady(s, 'a'), 'element'],
        ['not decoded yet: the first track of a run', true, () => undefined, 'handover'],
        ['decoded ahead as the next track', true, (s) => S.decodeReady(s, 'a'), 'deck'],
        ['another entry decoded', true, (s) => S.decodeReady(s, 'b'), 'handover'],
        [
            'decoded, then let go of',
            true,
            (s) => {
                S.decodeReady(s, 'a');
                S.decodeReady(s, 'b');
                S.decodedKept(s, ['b', null]);
            },
            'handover',
        ],
        [
            'decoded, then a stop',
            true,
            (s) => {
                S.decodeReady(s, 'a');
                S.stopped(s);
            },
            'handover',
        ],
        [
            'decoded, then a station',
            true,
            (s) => {
                S.decodeReady(s, 'a');
                S.stationTuned(s);
            },
            'handover',
        ],
    ];
    for (const [what, wanted, before, expected] of cases) {
        const s = S.initialPlayState();
        before(s);
        assert.equal(S.routeFor(s, 'a', wanted), expected, what);
    }
});

test('the deck takes the streamed track over only while its load and entry still hold', () => {
    const voiders: Array<[string, (s: S.PlayState) => void]> = [
        ['a newer load', (s) => void S.loadBegun(s, { autoplay: true, now: 2 })],
        [
            'a reload of the same play',
            (s) => void S.loadBegun(s, { autoplay: true, samePlay: true, now: 2 }),
        ],
        ['a stop', S.stopped],
        ['a station', S.stationTuned],
        ['the deck holding it already', (s) => S.deckLoaded(s, 'a')],
        ['the element holding another entry', (s) => S.elementLoaded(s, 'b', false, 0)],
    ];
    for (const [what, voids] of voiders) {
        const s = S.initialPlayState();
        const seq = S.loadBegun(s, { autoplay: true, now: 1 });
        S.elementLoaded(s, 'a', false, 0);
        voids(s);
        const before = { ...s };
        assert.equal(S.handOverStands(s, seq, 'a'), false, what);
        assert.equal(S.handedOver(s, seq, 'a'), false, what);
        assert.deepEqual(s, before, `${what}: nothing changes`);
    }
    // A transcode streamed from an offset: the deck's whole buffer counts from its own start.
    const s = S.initialPlayState();
    const seq = S.loadBegun(s, { autoplay: true, now: 1 });
    S.elementLoaded(s, 'a', true, 42);
    assert.equal(S.handedOver(s, seq, 'a'), true);
    assert.deepEqual([s.mode, s.loadedKey, s.transcoded, s.offsetS], ['deck', 'a', false, 0]);
    assert.equal(S.isLatest(s, seq), true, 'the handover is the same load');
    assert.equal(S.handedOver(s, seq, 'a'), false, 'it is handed over once');
});
