// How tracks are joined and how loud each plays: the listener's playback settings (kept per
// device), the ReplayGain factor of a track, what happens between two tracks (a gapless join
// or a crossfade), and the encoder delay and padding an MP3 declares in its LAME header. Pure
// functions, free of the DOM, so that the rules are unit-tested apart from the audio graph.
import type { PlayerSong } from './song';

export type GainMode = 'off' | 'track' | 'album';

export interface PlaybackSettings {
    gain: GainMode;
    // Added to every track's gain, in dB (-15..15).
    preampDb: number;
    // The gain of a track whose file carries none, in dB (-15..0).
    fallbackDb: number;
    // Seconds two tracks overlap, 0 for none (0..12).
    crossfadeS: number;
    // Consecutive tracks decoded ahead and joined at the sample (else one media element).
    gapless: boolean;
}

export const defaultSettings: PlaybackSettings = {
    gain: 'off',
    preampDb: 0,
    fallbackDb: -6,
    crossfadeS: 0,
    gapless: true,
};

const limits = {
    preampDb: [-15, 15],
    fallbackDb: [-15, 0],
    crossfadeS: [0, 12],
} as const;

function bounded(value: unknown, [low, high]: readonly [number, number], fallback: number) {
    const n = typeof value === 'number' ? value : Number(value);
    return Number.isFinite(n) ? Math.min(high, Math.max(low, n)) : fallback;
}

// Whatever the storage held (an older or a hand-edited value), a valid set of settings.
export function parseSettings(stored: string | null): PlaybackSettings {
    let raw: Record<string, unknown> = {};
    try {
        const parsed: unknown = stored ? JSON.parse(stored) : {};
        if (parsed && typeof parsed === 'object') raw = parsed as Record<string, unknown>;
    } catch {
        raw = {};
    }
    const gain = raw.gain === 'track' || raw.gain === 'album' ? raw.gain : 'off';
    return {
        gain,
        preampDb: bounded(raw.preampDb, limits.preampDb, defaultSettings.preampDb),
        fallbackDb: bounded(raw.fallbackDb, limits.fallbackDb, defaultSettings.fallbackDb),
        crossfadeS: bounded(raw.crossfadeS, limits.crossfadeS, defaultSettings.crossfadeS),
        gapless: raw.gapless !== false,
    };
}

// The song fields these rules read (optional: a share's tracks may not carry them).
type GainSong = PlayerSong;

function sameAlbum(a: GainSong | null | undefined, b: GainSong | null | undefined): boolean {
    return !!a && !!b && !!a.album_id && a.album_id === b.album_id;
}

function known(n: number | null | undefined): n is number {
    return typeof n === 'number' && Number.isFinite(n);
}

// The linear factor a track plays at. In album mode the album's gain applies when the track
// sits among tracks of its own album (the one before or after it in the queue), so the album's
// loud and quiet songs keep their difference; a lone track of an album takes its track gain.
// The factor never lifts the track's peak above full scale.
export function gainFactor(
    settings: PlaybackSettings,
    song: GainSong,
    before: GainSong | null,
    after: GainSong | null,
): number {
    if (settings.gain === 'off') return 1;
    const albumWise =
        settings.gain === 'album' &&
        known(song.replay_gain_album_gain) &&
        (sameAlbum(song, before) || sameAlbum(song, after));
    const gain = albumWise ? song.replay_gain_album_gain : song.replay_gain_track_gain;
    const peak = albumWise ? song.replay_gain_album_peak : song.replay_gain_track_peak;
    const db = (known(gain) ? gain : settings.fallbackDb) + settings.preampDb;
    const factor = Math.pow(10, db / 20);
    return known(peak) && peak > 0 ? Math.min(factor, 1 / peak) : factor;
}

// Whether `next` follows `current` on its album: the same album, the next track number (or,
// numbers unknown, simply the next in a queue that is not shuffled).
export function albumInOrder(current: GainSong, next: GainSong, shuffled: boolean): boolean {
    if (shuffled || !sameAlbum(current, next)) return false;
    if (!known(current.track) || !known(next.track)) return true;
    const discA = current.disc ?? 1;
    const discB = next.disc ?? 1;
    if (discA === discB) return next.track === current.track + 1;
    return discB === discA + 1 && next.track === 1;
}

// Seconds the next track overlaps the end of the current one: none inside an album played in
// order (its tracks are joined without a gap), none when either track is too short to fade
// over, else the chosen crossfade.
export function overlapSeconds(
    settings: PlaybackSettings,
    current: GainSong,
    next: GainSong,
    shuffled: boolean,
): number {
    if (settings.crossfadeS <= 0 || albumInOrder(current, next, shuffled)) return 0;
    const shortest = Math.min(current.duration_ms, next.duration_ms) / 1000;
    if (!(shortest > 0)) return 0;
    return Math.min(settings.crossfadeS, shortest / 2);
}

// ---- MP3 encoder delay and padding ----

export interface Mp3Gapless {
    sampleRate: number;
    // Samples per frame (1152 for MPEG-1 layer III, 576 for MPEG-2/2.5).
    frameSamples: number;
    // Audio frames after the Xing/Info frame.
    frames: number;
    // Encoder delay and padding in samples, as the LAME tag declares them.
    delay: number;
    padding: number;
}

// The decoder adds this many samples of its own delay before the encoder's (the figure every
// gapless MP3 player subtracts with the LAME delay).
export const mp3DecoderDelay = 529;

const mpegRates: Record<number, number[]> = {
    3: [44100, 48000, 32000],
    2: [22050, 24000, 16000],
    0: [11025, 12000, 8000],
};

export interface Mp3Frame {
    // Where the first frame begins.
    at: number;
    sampleRate: number;
    frameSamples: number;
    mpeg1: boolean;
    mono: boolean;
}

// The first MPEG audio layer III frame header of an MP3 (after an ID3v2 tag), or null.
export function readMp3Frame(bytes: Uint8Array): Mp3Frame | null {
    let at = 0;
    // An ID3v2 tag first: its size is four 7-bit bytes after the ten-byte header.
    if (bytes.length >= 10 && bytes[0] === 0x49 && bytes[1] === 0x44 && bytes[2] === 0x33) {
        const size =
            ((bytes[6] & 0x7f) << 21) |
            ((bytes[7] & 0x7f) << 14) |
            ((bytes[8] & 0x7f) << 7) |
            (bytes[9] & 0x7f);
        at = 10 + size + (bytes[5] & 0x10 ? 10 : 0);
    }
    // The first frame sync within a few kilobytes of the tag's end.
    const searchEnd = Math.min(bytes.length - 4, at + 4096);
    while (at < searchEnd && !(bytes[at] === 0xff && (bytes[at + 1] & 0xe0) === 0xe0)) at++;
    if (at >= searchEnd) return null;
    const version = (bytes[at + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const layer = (bytes[at + 1] >> 1) & 3; // 1 is layer III
    const rateIndex = (bytes[at + 2] >> 2) & 3;
    if (layer !== 1 || version === 1 || rateIndex === 3) return null;
    const mpeg1 = version === 3;
    return {
        at,
        sampleRate: mpegRates[version][rateIndex],
        frameSamples: mpeg1 ? 1152 : 576,
        mpeg1,
        mono: ((bytes[at + 3] >> 6) & 3) === 3,
    };
}

// Reads the LAME header of an MP3's first frame: null when the file has no Xing/Info frame
// with a frame count and a LAME tag. Every offset is checked against the bytes given.
export function readMp3Gapless(bytes: Uint8Array): Mp3Gapless | null {
    const frame = readMp3Frame(bytes);
    if (!frame) return null;
    const { at, sampleRate, mpeg1, mono } = frame;
    const sideInfo = mpeg1 ? (mono ? 17 : 32) : mono ? 9 : 17;
    const xing = at + 4 + sideInfo;
    if (xing + 8 > bytes.length) return null;
    const tag = String.fromCharCode(bytes[xing], bytes[xing + 1], bytes[xing + 2], bytes[xing + 3]);
    if (tag !== 'Xing' && tag !== 'Info') return null;
    const flags = readU32(bytes, xing + 4);
    let p = xing + 8;
    if (!(flags & 1) || p + 4 > bytes.length) return null;
    const frames = readU32(bytes, p);
    p += 4;
    if (flags & 2) p += 4; // byte count
    if (flags & 4) p += 100; // seek table
    if (flags & 8) p += 4; // quality
    // The LAME extension: a nine-byte encoder name, then the delay and padding as two 12-bit
    // numbers 21 bytes in.
    if (p + 24 > bytes.length) return null;
    const encoder = String.fromCharCode(...bytes.subarray(p, p + 4));
    if (encoder !== 'LAME' && encoder !== 'Lavf' && encoder !== 'Lavc') return null;
    const d = p + 21;
    const delay = (bytes[d] << 4) | (bytes[d + 1] >> 4);
    const padding = ((bytes[d + 1] & 0x0f) << 8) | bytes[d + 2];
    return { sampleRate, frameSamples: mpeg1 ? 1152 : 576, frames, delay, padding };
}

function readU32(bytes: Uint8Array, at: number): number {
    return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// Which stretch of a decoded MP3 is the music, in samples at the decoded rate: the decoder's
// and encoder's delay cut from the start and the padding from the end. Decoders differ in how
// much of this they did themselves (nothing, the start only, or both), which the decoded
// length tells: the cut is what is left to do.
export function mp3Trim(
    info: Mp3Gapless,
    decodedLength: number,
    decodedRate: number,
): { start: number; length: number } {
    const ratio = decodedRate / info.sampleRate;
    const whole = info.frames * info.frameSamples * ratio;
    const lead = (info.delay + mp3DecoderDelay) * ratio;
    const music = Math.round((info.frames * info.frameSamples - info.delay - info.padding) * ratio);
    if (music <= 0) return { start: 0, length: decodedLength };
    const cases = [
        { off: Math.abs(decodedLength - music), start: 0 },
        { off: Math.abs(decodedLength - (whole - lead)), start: 0 },
        { off: Math.abs(decodedLength - whole), start: Math.round(lead) },
    ];
    const best = cases.reduce((a, b) => (b.off < a.off ? b : a));
    return { start: best.start, length: Math.max(0, Math.min(music, decodedLength - best.start)) };
}

// The server's own transcodes stream without the header that says how much the encoder added
// (it cannot go back to fill one in): its encoder's standard delay is cut from the start (the
// MP3 decoder's own delay with it), and its padding by the original's length. Samples are at
// the stream's rate `streamRate`.
export const transcodeLead = {
    mp3: 576 + mp3DecoderDelay,
    aac: 1024,
} as const;

export function transcodeTrim(
    leadSamples: number,
    streamRate: number,
    decodedLength: number,
    decodedRate: number,
    durationMs: number,
): { start: number; length: number } {
    const start = Math.round((leadSamples * decodedRate) / streamRate);
    const rest = Math.max(0, decodedLength - start);
    const music = durationMs > 0 ? Math.round((durationMs / 1000) * decodedRate) : rest;
    return { start, length: Math.min(rest, music) };
}

const adtsRates = [
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350,
];

// The sample rate of an AAC stream in ADTS frames, from its first frame header, or null.
export function readAdtsRate(bytes: Uint8Array): number | null {
    if (bytes.length < 7 || bytes[0] !== 0xff || (bytes[1] & 0xf6) !== 0xf0) return null;
    return adtsRates[(bytes[2] >> 2) & 0x0f] ?? null;
}
