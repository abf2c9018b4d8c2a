import { batch, computed, signal } from '@preact/signals';
import { url } from '../api';
import { transcodingProfiles } from '../api/account';
import { shareMediaPath } from '../api/shares';
import { scrobble } from '../api/user-data';
import * as S from './engine-state';
import { t } from '../i18n';
import * as Q from './queue';
import { ListenTracker } from './reports';
import { defaultProfile, streamQuery, withQuery, type Profile } from './profile';
import { clearTickets, dropTicket, prefetchTicket, ticketFor } from './tickets';
import type { PlayerSong, PlaySource } from './song';
import { Deck } from './deck';
import {
    gainFactor,
    mp3Trim,
    overlapSeconds,
    readAdtsRate,
    readMp3Frame,
    readMp3Gapless,
    transcodeLead,
    transcodeTrim,
} from './playback';
import { playbackSettings } from './settings';
import { testProbe } from '../test-knobs';

// The audio element, the Web Audio deck, and the state around them. A track plays from the deck
// (decoded whole, joined to the next at the sample, ReplayGain on a gain node) when gapless
// playback is on and the track is short enough to hold decoded; otherwise it streams through
// the element. A track the deck has not decoded yet starts streaming through the element at
// once, and the deck takes it over where it has got to once it is decoded (so the first track of
// a run never waits for its whole file), joining it to the next. Everything the bar, the queue
// page, the media session and the shortcuts show or do goes through the signals and functions
// here.

export const queue = signal<Q.Queue<PlayerSong>>(Q.emptyQueue());
export const currentSong = computed<PlayerSong | null>(
    () => Q.currentEntry(queue.value)?.song ?? null,
);
export const isPlaying = signal(false);
// Seconds into the current track, and its length (0 while unknown).
export const position = signal(0);
export const duration = signal(0);
// Buffered stretches of the current track, in seconds.
export const buffered = signal<Array<[number, number]>>([]);
export const volume = signal(readStored('tarnwick.volume', 1));
export const muted = signal(readStored('tarnwick.muted', 0) === 1);
export const waiting = signal(false);
// Why playback failed, in words for the person, or null.
export const playError = signal<string | null>(null);
export const source = signal<PlaySource>({ kind: 'account' });

// An internet radio station the player holds instead of the queue's track (the queue stays;
// playing any track takes the bar back).
export interface Station {
    id: string;
    name: string;
    stream_url: string;
    artwork_hash?: string | null;
}
export const station = signal<Station | null>(null);
// The station sounding or starting now (null while it is stopped or none is held).
export const onAirId = computed(() =>
    station.value && (isPlaying.value || waiting.value) ? station.value.id : null,
);

// Changes of the queue or of where it is, for the saved queue to follow.
type Listener = (reason: 'queue' | 'position') => void;
const listeners = new Set<Listener>();
export function onQueueChange(fn: Listener): () => void {
    listeners.add(fn);
    return () => listeners.delete(fn);
}
function changed(reason: 'queue' | 'position'): void {
    for (const fn of listeners) fn(reason);
}

let audio: HTMLAudioElement | null = null;
// The bookkeeping of the held track: which load is the latest, what holds it, what this play's
// reports have said (engine-state.ts).
const state = S.initialPlayState();

let tracker: ListenTracker | null = null;

let deck: Deck | null = null;
let deckTimer: ReturnType<typeof setInterval> | null = null;
// Decoded tracks by queue key: the current one and the one prepared after it.
const decoded = new Map<string, Promise<AudioBuffer>>();
// A decoded minute of stereo at 48 kHz takes 23 MB; longer tracks stream instead.
const deckLongestMs = 12 * 60 * 1000;
// The most of a file the deck fetches to decode (a 12-minute hi-res FLAC is larger: it streams).
const deckLargestBytes = 160 * 1024 * 1024;
// Entries the deck could not fetch or decode: they stream through the element instead.
const deckRefused = new Set<string>();
// The address of the last track fetched for the deck (the tests' probe shows it).
let lastDecodedAddress = '';

let profile: Profile | null = null;
let profileLoaded: Promise<void> | null = null;

function readStored(key: string, fallback: number): number {
    try {
        const v = Number(localStorage.getItem(key));
        return localStorage.getItem(key) !== null && Number.isFinite(v)
            ? Math.min(1, Math.max(0, v))
            : fallback;
    } catch {
        return fallback;
    }
}

function store(key: string, value: number): void {
    try {
        localStorage.setItem(key, String(value));
    } catch {
        // Private windows may refuse; the setting then lasts for the page.
    }
}

export function audioElement(): HTMLAudioElement {
    if (audio) return audio;
    const el = document.createElement('audio');
    el.preload = 'auto';
    el.className = 'tw-audio';
    el.setAttribute('aria-hidden', 'true');
    el.volume = volume.value;
    el.muted = muted.value;
    document.body.appendChild(el);
    el.addEventListener('playing', onPlaying);
    el.addEventListener('pause', () => {
        if (state.mode === 'radio') isPlaying.value = false;
        if (state.mode !== 'element') return;
        isPlaying.value = false;
        tracker?.paused();
        changed('position');
    });
    el.addEventListener('waiting', () => {
        if (state.mode === 'radio') waiting.value = true;
        if (state.mode !== 'element') return;
        waiting.value = true;
        tracker?.paused();
    });
    el.addEventListener('timeupdate', onTimeUpdate);
    el.addEventListener('progress', updateBuffered);
    el.addEventListener('durationchange', updateDuration);
    el.addEventListener('loadedmetadata', updateDuration);
    el.addEventListener('seeked', () => tracker?.jumped(el.currentTime + state.offsetS));
    el.addEventListener('seeking', () => tracker?.jumped(el.currentTime + state.offsetS));
    el.addEventListener('ended', () => {
        if (state.mode === 'radio') stopStation();
        if (state.mode !== 'element') return;
        isPlaying.value = false;
        advance(true);
    });
    el.addEventListener('error', onMediaError);
    audio = el;
    return el;
}

function onPlaying(): void {
    if (state.mode === 'radio') {
        batch(() => {
            isPlaying.value = true;
            waiting.value = false;
            playError.value = null;
        });
        return;
    }
    if (state.mode !== 'element') return;
    const el = audioElement();
    batch(() => {
        isPlaying.value = true;
        waiting.value = false;
        playError.value = null;
    });
    tracker?.jumped(el.currentTime + state.offsetS);
    // It plays: a later failure (a ticket lapsing in a long pause) may be retried again.
    const song = currentSong.value;
    if (S.started(state, song !== null && source.value.kind === 'account')) report(song!.id, false);
}

function onTimeUpdate(): void {
    if (state.mode !== 'element') return;
    const el = audioElement();
    const at = el.currentTime + state.offsetS;
    position.value = at;
    if (!el.paused && !el.seeking && tracker?.progress(at)) {
        const song = currentSong.value;
        if (song && source.value.kind === 'account') report(song.id, true, state.playStartedAt);
    }
    // Near the end, make sure the next ticket is still fresh for the change.
    if (S.nearEnd(state, duration.value, at)) prefetchUpcoming();
    updateBuffered();
}

function updateDuration(): void {
    if (state.mode !== 'element') return;
    const song = currentSong.value;
    const el = audioElement();
    const known = song && song.duration_ms > 0 ? song.duration_ms / 1000 : 0;
    const media = Number.isFinite(el.duration) ? el.duration + state.offsetS : 0;
    duration.value = known || media;
    if (!known && media) tracker?.setDuration(media * 1000);
}

function updateBuffered(): void {
    if (state.mode !== 'element') return;
    const el = audioElement();
    const out: Array<[number, number]> = [];
    for (let i = 0; i < el.buffered.length; i++) {
        out.push([el.buffered.start(i) + state.offsetS, el.buffered.end(i) + state.offsetS]);
    }
    const prev = buffered.value;
    if (
        out.length !== prev.length ||
        out.some((r, i) => r[0] !== prev[i][0] || r[1] !== prev[i][1])
    ) {
        buffered.value = out;
    }
}

function onMediaError(): void {
    const el = audioElement();
    if (state.mode === 'radio' && el.getAttribute('src')) {
        stopStation();
        playError.value = t(
            'The station could not be played: its stream did not answer or is in a format this browser cannot play.',
        );
        return;
    }
    const entry = Q.currentEntry(queue.value);
    if (state.mode !== 'element' || !entry || !el.getAttribute('src')) return;
    // The ticket may have lapsed while paused: one fresh ticket, from where it was.
    if (source.value.kind === 'account' && S.retryAllowed(state, entry.key)) {
        dropTicket(entry.song.id);
        void load(queue.value.current, {
            autoplay: !el.paused || isPlaying.value,
            startAt: position.value,
            samePlay: true,
        });
        return;
    }
    batch(() => {
        isPlaying.value = false;
        waiting.value = false;
        playError.value = t('“{title}” could not be played.', { title: entry.song.title });
    });
}

// Reports are best effort: a failure is not the listener's problem and must not interrupt.
function report(trackId: string, submission: boolean, playedAt?: number): void {
    scrobble({ track_id: trackId, submission, played_at: playedAt || undefined }).catch(
        () => undefined,
    );
}

function ensureProfile(): Promise<void> {
    if (source.value.kind !== 'account') return Promise.resolve();
    if (!profileLoaded) {
        profileLoaded = transcodingProfiles().then(
            (answer) => {
                profile = defaultProfile(answer?.profiles);
            },
            () => {
                // Without the profile the original plays, which is always allowed; ask again
                // at the next track.
                profile = null;
                profileLoaded = null;
            },
        );
    }
    return profileLoaded;
}

// The profile may have been changed elsewhere in the client.
export function profileChanged(): void {
    profileLoaded = null;
}

// The visit pass the share's answer put in a track's address.
function visitPass(address: string | undefined): string | null {
    if (!address) return null;
    try {
        return new URL(address, location.href).searchParams.get('visit');
    } catch {
        return null;
    }
}

// A share's own media route for a track, as a server path (the share's answer names its
// addresses after the public address, which a page behind a prefix may not use).
function sharePath(
    song: PlayerSong,
    token: string,
    what: 'stream' | 'cover',
    given: string | undefined,
): string {
    const base = shareMediaPath(token, song.id, what);
    const visit = visitPass(given);
    return visit ? `${base}?visit=${encodeURIComponent(visit)}` : base;
}

// On a share, the server path of a song's cover (null without one); elsewhere covers go by
// the song's artwork hash through the signed-in artwork route.
export function shareCoverPath(song: PlayerSong): string | null {
    const from = source.value;
    return from.kind === 'share' && song.coverUrl
        ? sharePath(song, from.token, 'cover', song.coverUrl)
        : null;
}

async function streamAddress(
    song: PlayerSong,
    fromS: number,
): Promise<{ src: string; transcoded: boolean }> {
    const from = source.value;
    if (from.kind === 'share')
        return {
            src: url(sharePath(song, from.token, 'stream', song.streamUrl)),
            transcoded: false,
        };
    await ensureProfile();
    const ticket = await ticketFor(song.id);
    const query = streamQuery(profile, song.bitrate);
    let src = withQuery(url(ticket.path), query);
    if (query && fromS > 0) src = withQuery(src, `offset_ms=${Math.floor(fromS * 1000)}`);
    return { src, transcoded: query !== '' };
}

// ---- The deck ----

function deckWanted(song: PlayerSong, key?: string): boolean {
    return (
        playbackSettings.value.gapless &&
        !(key !== undefined && deckRefused.has(key)) &&
        song.gapless !== false &&
        song.duration_ms > 0 &&
        song.duration_ms <= deckLongestMs &&
        typeof AudioContext !== 'undefined'
    );
}

// Made in the press that starts the first track, so the browser lets it sound.
function ensureDeck(): Deck {
    if (deck) return deck;
    const d = new Deck();
    d.setVolume(muted.value ? 0 : volume.value);
    deck = d;
    testProbe('player', () => ({
        mode: state.mode,
        gain: state.mode === 'deck' ? d.currentGain() : elementGain(),
        context: d.ctx,
        output: d.master,
        key: d.currentKey(),
        next: d.nextKey(),
        join: d.joinTime(),
        overlap: d.overlap(),
        address: lastDecodedAddress,
        song: currentSong.value?.id ?? null,
        position: d.position(),
    }));
    return d;
}

// The ReplayGain factor of the queue's entry at `index`.
function gainAt(index: number): number {
    const entries = queue.value.entries;
    const entry = entries[index];
    if (!entry) return 1;
    return gainFactor(
        playbackSettings.value,
        entry.song,
        entries[index - 1]?.song ?? null,
        entries[index + 1]?.song ?? null,
    );
}

// The element cannot amplify: a track it plays is only ever turned down.
function elementGain(): number {
    if (state.mode === 'radio') return 1;
    const index = queue.value.current;
    return index >= 0 ? Math.min(1, gainAt(index)) : 1;
}

function applyElementVolume(): void {
    if (audio) audio.volume = volume.value * elementGain();
}

// The whole file of an entry, decoded, with an MP3's encoder delay and padding cut off.
function decodedFor(entry: Q.Entry<PlayerSong>, ctx: AudioContext): Promise<AudioBuffer> {
    const kept = decoded.get(entry.key);
    if (kept) return kept;
    const made = (async () => {
        const address = await streamAddress(entry.song, 0);
        lastDecodedAddress = address.src;
        const answer = await fetch(address.src, { credentials: 'same-origin' });
        if (!answer.ok) throw new Error(t('The track could not be started.'));
        const bytes = await readCapped(answer, deckLargestBytes);
        const head = bytes.subarray(0, Math.min(bytes.length, 1 << 20));
        const mp3 = readMp3Gapless(head);
        // Only the server's transcodes come without the header: an original without one is
        // played as it decodes.
        const format = address.transcoded
            ? /[?&]format=(mp3|aac)(&|$)/.exec(address.src)?.[1]
            : null;
        const streamRate =
            mp3 || !format
                ? null
                : format === 'mp3'
                  ? (readMp3Frame(head)?.sampleRate ?? null)
                  : readAdtsRate(head);
        const buffer = await ctx.decodeAudioData(bytes.buffer as ArrayBuffer);
        const cut = mp3
            ? mp3Trim(mp3, buffer.length, buffer.sampleRate)
            : format && streamRate
              ? transcodeTrim(
                    transcodeLead[format as 'mp3' | 'aac'],
                    streamRate,
                    buffer.length,
                    buffer.sampleRate,
                    entry.song.duration_ms,
                )
              : null;
        if (!cut || (cut.start === 0 && cut.length === buffer.length)) return buffer;
        const out = ctx.createBuffer(buffer.numberOfChannels, cut.length, buffer.sampleRate);
        for (let c = 0; c < buffer.numberOfChannels; c++) {
            out.copyToChannel(
                buffer.getChannelData(c).subarray(cut.start, cut.start + cut.length),
                c,
            );
        }
        return out;
    })();
    decoded.set(entry.key, made);
    made.then(
        () => {
            if (decoded.get(entry.key) === made) S.decodeReady(state, entry.key);
        },
        () => decoded.delete(entry.key),
    );
    return made;
}

// The whole body of an answer, refused (before it is all read, or at its declared length) when
// it is larger than `cap`.
async function readCapped(answer: Response, cap: number): Promise<Uint8Array> {
    const declared = Number(answer.headers.get('content-length'));
    if (Number.isFinite(declared) && declared > cap) throw new Error('too large to decode whole');
    const reader = answer.body?.getReader();
    if (!reader) return new Uint8Array(await answer.arrayBuffer());
    const parts: Uint8Array[] = [];
    let total = 0;
    for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        total += value.length;
        if (total > cap) {
            void reader.cancel();
            throw new Error('too large to decode whole');
        }
        parts.push(value);
    }
    const out = new Uint8Array(total);
    let at = 0;
    for (const part of parts) {
        out.set(part, at);
        at += part.length;
    }
    return out;
}

// Keeps only the decoded tracks of these keys.
function keepDecoded(keys: Array<string | null | undefined>): void {
    for (const key of [...decoded.keys()]) if (!keys.includes(key)) decoded.delete(key);
    S.decodedKept(state, keys);
}

function startDeckTimer(): void {
    if (deckTimer === null) deckTimer = setInterval(onDeckTick, 100);
}

function stopDeckTimer(): void {
    if (deckTimer !== null) clearInterval(deckTimer);
    deckTimer = null;
}

function onDeckTick(): void {
    const d = deck;
    if (!d || state.mode !== 'deck') return;
    const what = d.tick();
    if (what === 'ended') {
        isPlaying.value = false;
        advance(true);
        return;
    }
    if (what === 'advanced') deckAdvanced(d);
    if (d.ctx.state !== 'running') return;
    const at = d.position();
    position.value = at;
    if (tracker?.progress(at)) {
        const song = currentSong.value;
        if (song && source.value.kind === 'account') report(song.id, true, state.playStartedAt);
    }
    if (S.nearEnd(state, duration.value, at)) prefetchUpcoming();
}

function deckPlaying(): void {
    batch(() => {
        isPlaying.value = true;
        waiting.value = false;
        playError.value = null;
    });
    if (deck) tracker?.jumped(deck.position());
    const song = currentSong.value;
    if (S.started(state, song !== null && source.value.kind === 'account')) report(song!.id, false);
    changed('position');
}

// The prepared track has begun on its own: the queue follows it as a new play.
function deckAdvanced(d: Deck): void {
    const key = d.currentKey();
    const index = queue.value.entries.findIndex((e) => e.key === key);
    if (index < 0) {
        stopElement();
        return;
    }
    const song = queue.value.entries[index].song;
    S.advancedTo(state, key!, Date.now());
    tracker = new ListenTracker(song.duration_ms);
    batch(() => {
        queue.value = Q.jumpTo(queue.value, index);
        position.value = 0;
        duration.value = song.duration_ms / 1000;
        buffered.value = [[0, song.duration_ms / 1000]];
    });
    tracker.jumped(0);
    deckPlaying();
    keepDecoded([key]);
    prepareNext();
}

// Decodes the track after the current one and schedules it to start where this one ends
// (or to cross-fade into it); called whenever what comes next may have changed.
function prepareNext(): void {
    const d = deck;
    if (!d || state.mode !== 'deck') return;
    const q = queue.value;
    const current = Q.currentEntry(q);
    const index = Q.nextIndex(q, true);
    const entry = index === null ? undefined : q.entries[index];
    if (
        !current ||
        d.currentKey() !== current.key ||
        !entry ||
        !deckWanted(entry.song, entry.key)
    ) {
        d.unqueue();
        return;
    }
    const seq = state.loadSeq;
    const overlap = overlapSeconds(playbackSettings.value, current.song, entry.song, q.shuffle);
    keepDecoded([current.key, entry.key]);
    decodedFor(entry, d.ctx).then(
        (buffer) => {
            const now = queue.value;
            const again = Q.nextIndex(now, true);
            if (!S.isLatest(state, seq) || state.mode !== 'deck' || d.currentKey() !== current.key)
                return;
            if (again === null || now.entries[again]?.key !== entry.key) return;
            d.queue({ key: entry.key, buffer, gain: gainAt(again) }, overlap);
        },
        () => d.unqueue(), // the end loads it the ordinary way, and says what failed
    );
}

// A change of the settings: the current track's gain, and what follows it.
export function playbackSettingsChanged(): void {
    applyElementVolume();
    if (deck && state.mode === 'deck') {
        deck.setGain(gainAt(queue.value.current));
        prepareNext();
    }
}

interface LoadOptions {
    autoplay: boolean;
    startAt?: number;
    // A reload of the same play (a seek in a live transcode, a fresh ticket): it is not a new
    // play for the reports.
    samePlay?: boolean;
}

async function load(index: number, opts: LoadOptions): Promise<void> {
    const q = queue.value;
    const entry = q.entries[index];
    if (!entry) return;
    const el = audioElement();
    const seq = S.loadBegun(state, {
        autoplay: opts.autoplay,
        samePlay: opts.samePlay,
        now: Date.now(),
    });
    const startAt = Math.max(0, opts.startAt ?? 0);
    if (!opts.samePlay) tracker = new ListenTracker(entry.song.duration_ms);
    if (station.value) station.value = null;
    const route = S.routeFor(state, entry.key, deckWanted(entry.song, entry.key));
    if (route !== 'element') ensureDeck();
    batch(() => {
        if (q.current !== index) queue.value = Q.jumpTo(q, index);
        position.value = startAt;
        duration.value = entry.song.duration_ms > 0 ? entry.song.duration_ms / 1000 : 0;
        buffered.value = [];
        playError.value = null;
        waiting.value = opts.autoplay;
    });
    let address: { src: string; transcoded: boolean };
    try {
        address = await streamAddress(entry.song, startAt);
    } catch (err) {
        if (!S.isLatest(state, seq)) return;
        batch(() => {
            waiting.value = false;
            isPlaying.value = false;
            playError.value =
                err instanceof Error && err.message
                    ? err.message
                    : t('The track could not be started.');
        });
        return;
    }
    if (!S.isLatest(state, seq)) return;
    if (route === 'deck') {
        await loadDeck(entry, index, seq, startAt, opts);
        return;
    }
    if (deck) {
        // Nothing of the deck sounds while the element plays: its clock need not run.
        deck.stop();
        void deck.pause();
    }
    stopDeckTimer();
    S.elementLoaded(state, entry.key, address.transcoded, startAt);
    applyElementVolume();
    el.src = address.src;
    if (!state.transcoded && startAt > 0) {
        const seekWhenReady = () => {
            if (S.isLatest(state, seq)) el.currentTime = startAt;
        };
        el.addEventListener('loadedmetadata', seekWhenReady, { once: true });
    }
    tracker?.jumped(startAt);
    if (opts.autoplay && state.wantPlaying) startPlayback(el);
    else waiting.value = false;
    if (route === 'handover') handOver(entry, index, seq);
    const next = Q.nextIndex(queue.value, false);
    if (next !== null && next !== index && source.value.kind === 'account') {
        prefetchTicket(queue.value.entries[next].song.id);
    }
    changed('position');
}

async function loadDeck(
    entry: Q.Entry<PlayerSong>,
    index: number,
    seq: number,
    startAt: number,
    opts: LoadOptions,
): Promise<void> {
    const d = ensureDeck();
    if (state.mode === 'element' && audio?.getAttribute('src')) {
        state.mode = 'deck';
        audio.pause();
        audio.removeAttribute('src');
        audio.load();
    }
    state.mode = 'deck';
    d.stop();
    S.deckLoaded(state, entry.key);
    keepDecoded([entry.key]);
    let buffer: AudioBuffer;
    try {
        buffer = await decodedFor(entry, d.ctx);
    } catch {
        if (!S.isLatest(state, seq)) return;
        // A format this browser cannot decode whole, or a refused fetch: the element streams
        // it, with its own retry and its own words for a failure.
        deckRefused.add(entry.key);
        S.deckFailed(state);
        void load(index, { ...opts, startAt: state.deckSeekTo ?? startAt, samePlay: true });
        return;
    }
    if (!S.isLatest(state, seq)) return;
    const from = state.deckSeekTo ?? startAt;
    state.deckSeekTo = null;
    d.start({ key: entry.key, buffer, gain: gainAt(index) }, from);
    batch(() => {
        if (!(entry.song.duration_ms > 0)) duration.value = buffer.duration;
        buffered.value = [[0, buffer.duration]];
    });
    tracker?.jumped(from);
    startDeckTimer();
    if (opts.autoplay && state.wantPlaying) {
        await d.resume();
        if (S.isLatest(state, seq) && state.wantPlaying) deckPlaying();
    } else {
        await d.pause();
        waiting.value = false;
    }
    prepareNext();
    changed('position');
}

// The deck takes over the track the element streams, where the element has got to, once the
// track is decoded; a track the browser cannot decode whole stays with the element.
function handOver(entry: Q.Entry<PlayerSong>, index: number, seq: number): void {
    const d = ensureDeck();
    keepDecoded([entry.key]);
    decodedFor(entry, d.ctx).then(
        async (buffer) => {
            if (!S.handOverStands(state, seq, entry.key)) return;
            if (state.wantPlaying) await d.resume();
            const el = audioElement();
            // A sounding element moves on while the deck's start is scheduled (a moment ahead).
            const sounding = !el.paused && el.currentTime > 0;
            const from = el.currentTime + state.offsetS + (sounding ? 0.02 : 0);
            if (!S.handedOver(state, seq, entry.key)) return;
            d.start({ key: entry.key, buffer, gain: gainAt(index) }, from);
            el.pause();
            el.removeAttribute('src');
            el.load();
            batch(() => {
                if (!(entry.song.duration_ms > 0)) duration.value = buffer.duration;
                buffered.value = [[0, buffer.duration]];
            });
            startDeckTimer();
            // Sound is asked for as of now: a pause pressed while the deck woke up holds.
            if (state.wantPlaying) deckPlaying();
            else await d.pause();
            prepareNext();
            changed('position');
        },
        () => {
            deckRefused.add(entry.key);
        },
    );
}

function startPlayback(el: HTMLAudioElement): void {
    el.play().catch((err: unknown) => {
        // A newer load or a pause interrupted it: nothing to tell.
        if (err instanceof DOMException && err.name === 'AbortError') return;
        batch(() => {
            waiting.value = false;
            isPlaying.value = false;
            if (err instanceof DOMException && err.name === 'NotAllowedError') {
                playError.value = t('Press play to start.');
            }
        });
    });
}

function stopElement(): void {
    const el = audioElement();
    S.stopped(state);
    if (deck) {
        deck.stop();
        void deck.pause();
    }
    stopDeckTimer();
    decoded.clear();
    station.value = null;
    el.pause();
    el.removeAttribute('src');
    el.load();
    batch(() => {
        isPlaying.value = false;
        waiting.value = false;
        position.value = 0;
        buffered.value = [];
    });
}

function advance(ended: boolean): void {
    const next = Q.nextIndex(queue.value, ended);
    if (next === null) {
        // The queue is over: back to its start, stopped.
        stopElement();
        if (queue.value.entries.length > 0) queue.value = Q.jumpTo(queue.value, 0);
        changed('position');
        return;
    }
    void load(next, { autoplay: true });
}

// ---- What the controls do ----

// Plays a station in the element, in place of the queue's track.
export function playStation(next: Station): void {
    const el = audioElement();
    S.stationTuned(state);
    if (deck) {
        deck.stop();
        void deck.pause();
    }
    stopDeckTimer();
    decoded.clear();
    batch(() => {
        station.value = next;
        isPlaying.value = false;
        waiting.value = true;
        playError.value = null;
        buffered.value = [];
    });
    el.src = next.stream_url;
    applyElementVolume();
    startPlayback(el);
}

// Stops the station; it stays in the bar, to be played again.
export function stopStation(): void {
    if (!S.stationStopped(state)) return;
    const el = audioElement();
    el.pause();
    el.removeAttribute('src');
    el.load();
    batch(() => {
        isPlaying.value = false;
        waiting.value = false;
    });
}

export function setSource(next: PlaySource): void {
    const now = source.value;
    if (
        now.kind === next.kind &&
        (now.kind !== 'share' || (next.kind === 'share' && now.token === next.token))
    )
        return;
    source.value = next;
}

export function playSongsAt(songs: PlayerSong[], start: number, from: PlaySource): void {
    setSource(from);
    state.resumeAt = 0;
    queue.value = Q.replaceSongs(queue.value, songs, start);
    changed('queue');
    if (queue.value.current >= 0) void load(queue.value.current, { autoplay: true });
    else stopElement();
}

export function queueNext(songs: PlayerSong[]): void {
    const wasEmpty = queue.value.current < 0;
    queue.value = Q.playNext(queue.value, songs);
    changed('queue');
    if (wasEmpty && queue.value.current >= 0) void load(queue.value.current, { autoplay: true });
    else prefetchUpcoming();
}

export function queueAppend(songs: PlayerSong[]): void {
    const wasEmpty = queue.value.current < 0;
    queue.value = Q.append(queue.value, songs);
    changed('queue');
    if (wasEmpty && queue.value.current >= 0) void load(queue.value.current, { autoplay: true });
    else prefetchUpcoming();
}

function prefetchUpcoming(): void {
    prepareNext();
    const next = Q.nextIndex(queue.value, false);
    if (next !== null && source.value.kind === 'account')
        prefetchTicket(queue.value.entries[next].song.id);
}

export function removeAt(index: number): void {
    const q = queue.value;
    const removingCurrent = index === q.current;
    const wasPlaying = isPlaying.value || waiting.value;
    queue.value = Q.remove(q, index);
    changed('queue');
    if (removingCurrent) {
        if (queue.value.current >= 0 && wasPlaying)
            void load(queue.value.current, { autoplay: true });
        else stopElement();
    } else {
        prefetchUpcoming();
    }
}

export function moveEntry(from: number, to: number): void {
    const before = queue.value;
    queue.value = Q.move(before, from, to);
    if (queue.value !== before) {
        changed('queue');
        prefetchUpcoming();
    }
}

export function clearQueue(): void {
    const playing = isPlaying.value || waiting.value;
    queue.value = Q.clearUpcoming(queue.value, playing);
    if (!playing) stopElement();
    changed('queue');
}

export function jump(index: number): void {
    if (index < 0 || index >= queue.value.entries.length) return;
    void load(index, { autoplay: true });
}

export function toggleShuffle(): void {
    queue.value = Q.setShuffle(queue.value, !queue.value.shuffle);
    changed('queue');
    prefetchUpcoming();
}

export function cycleRepeat(): void {
    queue.value = Q.setRepeat(queue.value, Q.nextRepeat(queue.value.repeat));
    prepareNext();
}

export function play(): void {
    if (state.mode === 'radio' && station.value) {
        playStation(station.value);
        return;
    }
    const q = queue.value;
    const entry = Q.currentEntry(q);
    if (!entry) {
        if (q.entries.length > 0) void load(0, { autoplay: true });
        return;
    }
    const el = audioElement();
    if (
        state.mode === 'deck' &&
        deck &&
        state.loadedKey === entry.key &&
        deck.currentKey() === entry.key
    ) {
        state.wantPlaying = true;
        const d = deck;
        void d.resume().then(() => {
            if (state.wantPlaying && state.mode === 'deck') deckPlaying();
        });
        return;
    }
    if (state.loadedKey !== entry.key || !el.getAttribute('src')) {
        const at = state.resumeAt;
        state.resumeAt = 0;
        void load(q.current, { autoplay: true, startAt: at, samePlay: false });
        return;
    }
    state.wantPlaying = true;
    waiting.value = true;
    startPlayback(el);
}

export function pause(): void {
    state.wantPlaying = false;
    if (state.mode === 'radio') {
        stopStation();
    } else if (state.mode === 'deck' && deck) {
        void deck.pause();
        isPlaying.value = false;
        tracker?.paused();
        changed('position');
    } else {
        audioElement().pause();
    }
    waiting.value = false;
}

// Decided on what the element is doing now: its events (and the signals they set) come a
// moment later, and a second press in between must not repeat the first.
export function togglePlay(): void {
    const sounding =
        state.mode === 'deck'
            ? deck?.ctx.state === 'running' && isPlaying.value
            : !audioElement().paused;
    if (state.wantPlaying && (waiting.value || sounding)) pause();
    else play();
}

export function next(): void {
    if (state.mode === 'radio' || queue.value.entries.length === 0) return;
    advance(false);
}

export function previous(): void {
    if (state.mode === 'radio') return;
    const target = Q.previousIndex(queue.value, position.value);
    if (target === null) return;
    if (target === queue.value.current && state.loadedKey === Q.currentEntry(queue.value)?.key) {
        seek(0);
        return;
    }
    void load(target, { autoplay: true });
}

export function seek(toS: number): void {
    const entry = Q.currentEntry(queue.value);
    if (!entry || state.mode === 'radio') return;
    const end = duration.value > 0 ? duration.value : Infinity;
    const target = Math.max(0, Math.min(toS, end));
    const el = audioElement();
    if (state.mode === 'deck' && deck && state.loadedKey === entry.key) {
        if (deck.currentKey() === entry.key) {
            deck.seek(target);
            tracker?.jumped(target);
        } else {
            state.deckSeekTo = target; // still being decoded: it starts there
        }
        position.value = target;
        changed('position');
        return;
    }
    if (state.loadedKey !== entry.key || !el.getAttribute('src')) {
        // Nothing loaded yet (a restored queue): start there when played.
        state.resumeAt = target;
        position.value = target;
        changed('position');
        return;
    }
    const within = target - state.offsetS;
    if (state.transcoded && (within < 0 || !inRanges(el.seekable, within))) {
        // A live transcode: ask for it again from the new place.
        void load(queue.value.current, {
            autoplay: !el.paused || isPlaying.value,
            startAt: target,
            samePlay: true,
        });
        return;
    }
    el.currentTime = within;
    position.value = target;
    changed('position');
}

export function seekBy(deltaS: number): void {
    seek(position.value + deltaS);
}

function inRanges(ranges: TimeRanges, t: number): boolean {
    for (let i = 0; i < ranges.length; i++) {
        if (t >= ranges.start(i) && t <= ranges.end(i)) return true;
    }
    return false;
}

export function setVolume(v: number): void {
    const clamped = Math.max(0, Math.min(1, v));
    volume.value = clamped;
    applyElementVolume();
    deck?.setVolume(muted.value ? 0 : clamped);
    store('tarnwick.volume', clamped);
    if (clamped > 0 && muted.value) setMuted(false);
}

export function setMuted(m: boolean): void {
    muted.value = m;
    audioElement().muted = m;
    deck?.setVolume(m ? 0 : volume.value);
    store('tarnwick.muted', m ? 1 : 0);
}

// A queue read back from the server: shown, positioned, not started (a browser would refuse
// to start it without a gesture anyway).
export function restoreState(
    songs: PlayerSong[],
    currentId: string | null,
    positionMs: number,
): boolean {
    if (queue.value.entries.length > 0 || state.loadedKey !== null) return false;
    const at = currentId ? songs.findIndex((s) => s.id === currentId) : -1;
    const start = at >= 0 ? at : 0;
    queue.value = {
        ...Q.emptyQueue<PlayerSong>(),
        repeat: queue.value.repeat,
        entries: Q.entriesOf(songs),
        current: songs.length ? start : -1,
    };
    const song = songs[start];
    state.resumeAt = at >= 0 ? Math.max(0, positionMs / 1000) : 0;
    batch(() => {
        position.value = state.resumeAt;
        duration.value = song && song.duration_ms > 0 ? song.duration_ms / 1000 : 0;
    });
    if (song) prefetchTicket(song.id);
    return true;
}

// The current position in milliseconds, for the saved queue.
export function positionMs(): number {
    return Math.max(0, Math.floor(position.value * 1000));
}

// Another account signed in on this page: nothing of the last one's queue, tickets or profile
// carries over.
export function resetForAccount(): void {
    stopElement();
    deckRefused.clear();
    state.resumeAt = 0;
    clearTickets();
    profileLoaded = null;
    profile = null;
    batch(() => {
        queue.value = Q.emptyQueue();
        duration.value = 0;
        playError.value = null;
    });
}
