// The player engine's bookkeeping of the track it holds, as one object with named transitions:
// which load is the latest, what the element or the deck holds, which tracks the deck has
// decoded, and what the reports of this play have said. The transitions decide; the engine
// (engine.ts) does what they decide with the element, the deck and the network. Free of the DOM,
// so it is tested like the queue.

/** What sounds the held track: the media element, the Web Audio deck, or a radio station. */
export type Mode = 'element' | 'deck' | 'radio';

export interface PlayState {
    mode: Mode;
    /** Which load is the latest: an answer for an older one is dropped. */
    loadSeq: number;
    /** The queue entry the element or the deck holds, by key, or null when nothing is loaded. */
    loadedKey: string | null;
    /** A live transcode cannot seek within itself: it is asked again from an offset, and the
     *  element's time counts from there. */
    offsetS: number;
    transcoded: boolean;
    /** The entry whose failure was answered with one fresh ticket since it last played. */
    retriedKey: string | null;
    /** Where to start the current track when it is next loaded (a restored queue's position). */
    resumeAt: number;
    /** Whether the person wants sound: a load still fetching its ticket starts only if so. */
    wantPlaying: boolean;
    /** When this play began (the play report carries it). */
    playStartedAt: number;
    /** Whether now-playing was reported for this play. */
    announced: boolean;
    /** Whether the next track's ticket was fetched near the end of this load. */
    nearEndPrefetched: boolean;
    /** A seek asked for while the deck still fetches and decodes the track. */
    deckSeekTo: number | null;
    /** The entries whose decoded buffer is there (of those the deck keeps). */
    decodedKeys: Set<string>;
}

export function initialPlayState(): PlayState {
    return {
        mode: 'element',
        loadSeq: 0,
        loadedKey: null,
        offsetS: 0,
        transcoded: false,
        retriedKey: null,
        resumeAt: 0,
        wantPlaying: false,
        playStartedAt: 0,
        announced: false,
        nearEndPrefetched: false,
        deckSeekTo: null,
        decodedKeys: new Set(),
    };
}

// How close to the end the next track's ticket is made sure of.
export const nearEndS = 30;

/**
 * A load begins: answers its number, which `isLatest` compares. A new play (not `samePlay`: a
 * reload for a seek in a transcode or a fresh ticket is the same play) starts its reports and
 * its one retry afresh. A station held gives way to the track.
 */
export function loadBegun(
    s: PlayState,
    opts: { autoplay: boolean; samePlay?: boolean; now: number },
): number {
    s.loadSeq += 1;
    if (opts.autoplay) s.wantPlaying = true;
    if (!opts.samePlay) {
        s.announced = false;
        s.playStartedAt = opts.now;
        s.retriedKey = null;
    }
    s.nearEndPrefetched = false;
    if (s.mode === 'radio') s.mode = 'element';
    return s.loadSeq;
}

export function isLatest(s: PlayState, seq: number): boolean {
    return seq === s.loadSeq;
}

/** The element took the entry; a transcode started at `startAt` counts its time from there. */
export function elementLoaded(
    s: PlayState,
    key: string,
    transcoded: boolean,
    startAt: number,
): void {
    s.mode = 'element';
    s.loadedKey = key;
    s.transcoded = transcoded;
    s.offsetS = transcoded ? startAt : 0;
}

/**
 * How a load of `key` sounds: on the deck when its buffer is decoded already; else, when the
 * deck is wanted, streamed by the element at once and handed to the deck once decoded (so the
 * first track of a run does not wait for its whole file); else by the element alone.
 */
export function routeFor(
    s: PlayState,
    key: string,
    deckWanted: boolean,
): 'deck' | 'handover' | 'element' {
    if (!deckWanted) return 'element';
    return s.decodedKeys.has(key) ? 'deck' : 'handover';
}

/** The deck's buffer of `key` is decoded. */
export function decodeReady(s: PlayState, key: string): void {
    s.decodedKeys.add(key);
}

/** The deck keeps only the buffers of these keys. */
export function decodedKept(s: PlayState, keys: Array<string | null | undefined>): void {
    for (const key of [...s.decodedKeys]) if (!keys.includes(key)) s.decodedKeys.delete(key);
}

/**
 * Whether the deck may still take over the track the element streams for load `seq`: only
 * while that load is the latest and the element still holds `key` (a newer load, a stop, a
 * station or the deck's own start make the handover void).
 */
export function handOverStands(s: PlayState, seq: number, key: string): boolean {
    return isLatest(s, seq) && s.mode === 'element' && s.loadedKey === key;
}

/** The deck takes over the streamed track when the handover still stands; answers whether. */
export function handedOver(s: PlayState, seq: number, key: string): boolean {
    if (!handOverStands(s, seq, key)) return false;
    deckLoaded(s, key);
    return true;
}

/** The deck took the entry: whole files, so no offset; an earlier pending seek is void. */
export function deckLoaded(s: PlayState, key: string): void {
    s.mode = 'deck';
    s.loadedKey = key;
    s.transcoded = false;
    s.offsetS = 0;
    s.deckSeekTo = null;
}

/** The deck's prepared track began on its own at the end of the last: a new play of `key`. */
export function advancedTo(s: PlayState, key: string, now: number): void {
    s.loadedKey = key;
    s.announced = false;
    s.playStartedAt = now;
    s.retriedKey = null;
    s.nearEndPrefetched = false;
}

/** The deck could not take the entry: it streams through the element instead. */
export function deckFailed(s: PlayState): void {
    s.loadedKey = null;
    s.mode = 'element';
}

/**
 * The held track sounds. A later failure may be retried again; answers whether now-playing is
 * to be reported, which happens once per play and only for the account's own queue.
 */
export function started(s: PlayState, reportable: boolean): boolean {
    s.retriedKey = null;
    if (s.announced || !reportable) return false;
    s.announced = true;
    return true;
}

/** The element failed on `key`: whether it gets its one fresh ticket before the failure shows. */
export function retryAllowed(s: PlayState, key: string): boolean {
    if (s.retriedKey === key) return false;
    s.retriedKey = key;
    return true;
}

/** The element's time moved: whether to make sure of the next ticket now (once per load). */
export function nearEnd(s: PlayState, durationS: number, atS: number): boolean {
    if (s.nearEndPrefetched || !(durationS > 0) || durationS - atS >= nearEndS) return false;
    s.nearEndPrefetched = true;
    return true;
}

/** Playback stopped: no load is current, no sound is wanted, nothing is held or decoded. */
export function stopped(s: PlayState): void {
    s.loadSeq += 1;
    s.wantPlaying = false;
    s.mode = 'element';
    s.loadedKey = null;
    s.decodedKeys.clear();
}

/**
 * A station takes the element: no queue load is current, nothing stays decoded, and it sounds
 * at once.
 */
export function stationTuned(s: PlayState): void {
    s.loadSeq += 1;
    s.loadedKey = null;
    s.mode = 'radio';
    s.wantPlaying = true;
    s.decodedKeys.clear();
}

/** The station is stopped (it stays held); answers false when none was playing. */
export function stationStopped(s: PlayState): boolean {
    if (s.mode !== 'radio') return false;
    s.wantPlaying = false;
    return true;
}
