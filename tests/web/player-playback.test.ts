import test from 'node:test';
import assert from 'node:assert/strict';
import {
    albumInOrder,
    defaultSettings,
    gainFactor,
    mp3DecoderDelay,
    mp3Trim,
    readAdtsRate,
    readMp3Frame,
    transcodeLead,
    transcodeTrim,
    overlapSeconds,
    parseSettings,
    readMp3Gapless,
    type PlaybackSettings,
} from '../../web/src/player/playback';
import type { PlayerSong } from '../../web/src/player/song';

function song(over: Partial<PlayerSong> = {}): PlayerSong {
    return { id: 's', title: 'S', duration_ms: 200_000, album_id: 'A', ...over };
}

const db = (factor: number) => Math.round(20 * Math.log10(factor) * 100) / 100;

test('the gain follows the mode, the pre-amp and the fallback, and never lifts the peak past full scale', () => {
    const tagged = song({ replay_gain_track_gain: -7, replay_gain_track_peak: 0.5, replay_gain_album_gain: -4, replay_gain_album_peak: 0.9 });
    const other = song({ id: 'o' });
    const elsewhere = song({ id: 'e', album_id: 'B' });
    const s = (over: Partial<PlaybackSettings>) => ({ ...defaultSettings, ...over });
    const cases: Array<[string, PlaybackSettings, PlayerSong, PlayerSong | null, PlayerSong | null, number]> = [
        ['off', s({ gain: 'off', preampDb: 6 }), tagged, other, null, 0],
        ['track', s({ gain: 'track' }), tagged, other, null, -7],
        ['album among its album', s({ gain: 'album' }), tagged, other, null, -4],
        ['album, next of its album', s({ gain: 'album' }), tagged, null, other, -4],
        ['album, alone in a mix: its track gain', s({ gain: 'album' }), tagged, elsewhere, elsewhere, -7],
        ['pre-amp added', s({ gain: 'track', preampDb: 3 }), tagged, null, null, -4],
        ['untagged: the fallback plus the pre-amp', s({ gain: 'track', fallbackDb: -8, preampDb: 2 }), song(), null, null, -6],
        // +8 dB would take a peak of 0.5 to 1.26: held at 1/0.5, +6.02 dB.
        ['the peak caps a boost', s({ gain: 'track', preampDb: 15 }), tagged, null, null, 6.02],
    ];
    for (const [name, settings, which, before, after, expected] of cases) {
        assert.equal(db(gainFactor(settings, which, before, after)), expected, name);
    }
});

test('a crossfade never falls inside an album played in order, and fits the shorter track', () => {
    const fade = { ...defaultSettings, crossfadeS: 6 };
    const t1 = song({ id: '1', track: 1 });
    const t2 = song({ id: '2', track: 2 });
    const t3 = song({ id: '3', track: 3 });
    const d2t1 = song({ id: 'd2', track: 1, disc: 2 });
    const t9 = song({ id: '9', track: 9 });
    const other = song({ id: 'x', album_id: 'B', track: 2 });
    const cases: Array<[string, PlayerSong, PlayerSong, boolean, number]> = [
        ['next track of the album', t1, t2, false, 0],
        ['the next disc begins', t9, d2t1, false, 0],
        ['a track skipped', t1, t3, false, 6],
        ['shuffled', t1, t2, true, 6],
        ['another album', t1, other, false, 6],
        ['numbers unknown, in order', song({ id: 'a' }), song({ id: 'b' }), false, 0],
        ['short next track', t1, song({ id: 'short', album_id: 'C', duration_ms: 8_000 }), false, 4],
    ];
    for (const [name, a, b, shuffled, expected] of cases) {
        assert.equal(overlapSeconds(fade, a, b, shuffled), expected, name);
    }
    assert.equal(overlapSeconds(defaultSettings, t1, other, false), 0, 'no crossfade chosen');
    assert.equal(albumInOrder(t1, song({ id: 'n', album_id: null, track: 2 }), false), false, 'no album id is no album');
});

test('stored settings are read back within their limits, whatever the storage held', () => {
    assert.deepEqual(parseSettings(null), defaultSettings);
    assert.deepEqual(parseSettings('not json'), defaultSettings);
    assert.deepEqual(parseSettings('{"gain":"loud","preampDb":40,"fallbackDb":"-3","crossfadeS":-1,"gapless":false}'), {
        gain: 'off',
        preampDb: 15,
        fallbackDb: -3,
        crossfadeS: 0,
        gapless: false,
    });
    assert.equal(parseSettings('{"gain":"album"}').gain, 'album');
});

// The first frame of a LAME-encoded MP3 (MPEG-1 layer III, 44.1 kHz, mono) behind an ID3 tag:
// an Info header with frame count, byte count, seek table and quality, then the LAME tag.
function mp3Head(frames: number, delay: number, padding: number, encoder = 'LAME3.100'): Uint8Array {
    const id3 = [0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5];
    const frame = new Uint8Array(417);
    frame.set([0xff, 0xfb, 0x90, 0xc4]);
    const xing = 4 + 17;
    frame.set([...'Info'].map((c) => c.charCodeAt(0)), xing);
    frame.set([0, 0, 0, 15], xing + 4);
    frame.set([frames >>> 24, (frames >>> 16) & 255, (frames >>> 8) & 255, frames & 255], xing + 8);
    const lame = xing + 8 + 4 + 4 + 100 + 4;
    frame.set([...encoder].map((c) => c.charCodeAt(0)), lame);
    frame.set([delay >> 4, ((delay & 15) << 4) | (padding >> 8), padding & 255], lame + 21);
    return new Uint8Array([...id3, ...frame]);
}

test('an MP3 LAME header gives the encoder delay and padding', () => {
    assert.deepEqual(readMp3Gapless(mp3Head(97, 576, 918)), { sampleRate: 44100, frameSamples: 1152, frames: 97, delay: 576, padding: 918 });
    assert.deepEqual(readMp3Gapless(mp3Head(97, 576, 918, 'Lavc59.37'))?.delay, 576);
    const plain = mp3Head(97, 576, 918);
    plain.set([...'Abcd'].map((c) => c.charCodeAt(0)), 15 + 21);
    assert.equal(readMp3Gapless(plain), null, 'no Info frame');
    assert.equal(readMp3Gapless(mp3Head(97, 576, 918).subarray(0, 60)), null, 'cut short');
    assert.equal(readMp3Gapless(new TextEncoder().encode('fLaC and then some bytes')), null, 'not an MP3');
});

test('the decoded MP3 is cut to its music, whatever the decoder already did', () => {
    const info = { sampleRate: 44100, frameSamples: 1152, frames: 97, delay: 576, padding: 918 };
    const music = 97 * 1152 - 576 - 918;
    const lead = 576 + mp3DecoderDelay;
    const cases: Array<[string, number, number, { start: number; length: number }]> = [
        ['nothing trimmed', 97 * 1152, 44100, { start: lead, length: music }],
        ['the start trimmed', 97 * 1152 - lead, 44100, { start: 0, length: music }],
        ['both trimmed', music, 44100, { start: 0, length: music }],
        ['nothing trimmed, decoded at 48 kHz', Math.round(97 * 1152 * 48000 / 44100), 48000, { start: Math.round(lead * 48000 / 44100), length: Math.round(music * 48000 / 44100) }],
    ];
    for (const [name, length, rate, expected] of cases) assert.deepEqual(mp3Trim(info, length, rate), expected, name);
});

test("the server's transcodes, which carry no header, lose the encoder's delay and are cut to the original's length", () => {
    const frame = readMp3Frame(mp3Head(1, 0, 0));
    assert.deepEqual(frame, { at: 15, sampleRate: 44100, frameSamples: 1152, mpeg1: true, mono: true });
    // 2.5 s of music decoded at 48 kHz with the delay before it and a frame of padding after.
    const lead = Math.round(((576 + mp3DecoderDelay) * 48000) / 44100);
    assert.deepEqual(transcodeTrim(transcodeLead.mp3, 44100, lead + 120000 + 1254, 48000, 2500), { start: lead, length: 120000 });
    assert.deepEqual(transcodeTrim(transcodeLead.mp3, 44100, lead + 1000, 48000, 0), { start: lead, length: 1000 }, 'no length known: only the start');
    // An ADTS frame header: MPEG-4 AAC LC at 44.1 kHz (rate index 4).
    assert.equal(readAdtsRate(new Uint8Array([0xff, 0xf1, 0x50, 0x80, 0x02, 0x1f, 0xfc])), 44100);
    assert.equal(readAdtsRate(new Uint8Array([0xff, 0xfb, 0x90, 0xc4, 0, 0, 0])), null, 'an MP3 frame is not ADTS');
    assert.deepEqual(transcodeTrim(transcodeLead.aac, 44100, 1024 + 110287 + 700, 44100, 2500.8), { start: 1024, length: 110285 });
});
