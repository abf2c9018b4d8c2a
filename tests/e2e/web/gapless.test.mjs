// Gapless playback measured on the page's own output: one continuous tone cut in two files (not
// at a frame boundary) plays as an album, the player's output is recorded through Web Audio,
// and the join is found in the recording: the tone's phase after it against before it (a gap or
// lost samples shift it) and the longest silence. Per format, for originals and for the
// server's Opus, MP3 and AAC transcodes.
// Then ReplayGain's gain read from the audio graph as the account page's choice changes, the
// crossfade rule as scheduled, the deck's own round of play, seek, pause and next, and the first
// track of a run streamed at once and taken over by the deck where it has got to.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { openPage, signIn, webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A low tone, so that a shift of up to 25 ms reads unambiguously from its phase.
const toneHz = 20;

function ffmpeg(args) {
  execFileSync('prlimit', [`--as=${2 * 1024 * 1024 * 1024}`, 'ffmpeg', '-nostdin', '-v', 'error', '-y', ...args], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

const formats = {
  flac: { rate: 44100, ext: 'flac', codec: ['-c:a', 'flac'] },
  opus: { rate: 48000, ext: 'opus', codec: ['-c:a', 'libopus', '-b:a', '96k'] },
  mp3: { rate: 44100, ext: 'mp3', codec: ['-c:a', 'libmp3lame', '-b:a', '128k'] },
};

// The two halves of one tone as album `album`, the cut 37 samples past `cutS` seconds (of
// twice as many, at least 6); `tags` more metadata of both files.
function writeHalves(musicDir, album, format, tags = [], cutS = 2.5) {
  const { rate, ext, codec } = formats[format];
  const dir = path.join(musicDir, album);
  mkdirSync(dir, { recursive: true });
  const cut = Math.round(cutS * rate) + 37;
  const halves = [
    ['A', `atrim=end_sample=${cut}`],
    ['B', `atrim=start_sample=${cut},asetpts=PTS-STARTPTS`],
  ];
  halves.forEach(([half, trim], i) => {
    ffmpeg([
      '-f', 'lavfi', '-i', `sine=frequency=${toneHz}:sample_rate=${rate}:duration=${Math.max(6, 2 * cutS)}`,
      '-af', `volume=4,${trim}`, '-ac', '1', ...codec,
      '-metadata', `title=${album} ${half}`, '-metadata', 'artist=The Seams',
      '-metadata', `album=${album}`, '-metadata', `track=${i + 1}`, ...tags,
      path.join(dir, `0${i + 1} ${half}.${ext}`),
    ]);
  });
}

async function scanIn(server, count) {
  const songs = (await server.api('/api/v2/songs?limit=5')).body;
  const library = (Array.isArray(songs) ? songs : songs.items)[0].library_id;
  const scan = await server.api(`/api/v2/libraries/${library}/scans`, { method: 'POST' });
  assert.ok(scan.status < 300, `the scan answered ${scan.status}`);
  await until('the new tracks to be scanned', async () => Number(server.sql("SELECT COUNT(*) FROM track WHERE title LIKE 'Seam %'")) >= count, 120_000);
}

async function albumOf(server, title) {
  const songs = (await server.api('/api/v2/songs?limit=100')).body;
  const song = (Array.isArray(songs) ? songs : songs.items).find((s) => s.title === title);
  assert.ok(song, `${title} is in the catalogue`);
  return song;
}

function probe(page) {
  return page.evaluate(() => {
    const read = window.__tarnwickProbe?.player;
    if (!read) return null;
    const { context, output, ...rest } = read();
    return { ...rest, state: context.state, time: context.currentTime };
  });
}

// Plays `title` from its album page and records the player's output from before the join of
// the two halves to a second after it: answers the recording and its sample rate.
async function recordJoin(page, server, title) {
  const song = await albumOf(server, title);
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, song.album_id);
  await (await page.waitForSelector(`::-p-aria(Play ${title})`)).click();
  await until('the deck to play the first half', async () => {
    const p = await probe(page);
    return p && p.mode === 'deck' && p.state === 'running' && p.key ? p : null;
  });
  await page.evaluate(() => {
    const { context, output } = window.__tarnwickProbe.player();
    const tap = context.createScriptProcessor(4096, 1, 1);
    const rec = { chunks: [], join: null, done: false, tap };
    window.__seamRecording = rec;
    tap.onaudioprocess = (event) => {
      const p = window.__tarnwickProbe.player();
      if (rec.join === null && p.join !== null) rec.join = p.join;
      const at = event.playbackTime;
      if (rec.join !== null && at > rec.join + 1.3) {
        rec.done = true;
        return;
      }
      if (rec.join !== null && at > rec.join - 1.3) rec.chunks.push(Array.from(event.inputBuffer.getChannelData(0)));
    };
    output.connect(tap);
    tap.connect(context.destination);
  });
  await until('the join to be recorded', () => page.evaluate(() => window.__seamRecording.done), 30_000);
  const recorded = await page.evaluate(() => {
    const rec = window.__seamRecording;
    rec.tap.disconnect();
    return { samples: rec.chunks.flat(), rate: window.__tarnwickProbe.player().context.sampleRate };
  });
  const pause = await page.$('section[aria-label="Playback"] ::-p-aria([name="Pause"][role="button"])');
  if (pause) await pause.click();
  return recorded;
}

// The join of a recording of one tone: `shiftMs` is how far the tone after the join lags the
// tone before it (a gap, or samples repeated, shift it; samples lost lead it), `silentMs` the
// longest stretch of (near) silence. The seam is the larger of the two.
function measureSeam(samples, rate, hz = toneHz) {
  const w = (2 * Math.PI * hz) / rate;
  const seg = Math.round((rate / hz) * 6); // six whole periods
  const fit = (from) => {
    let s = 0;
    let c = 0;
    for (let n = from; n < from + seg; n++) {
      s += samples[n] * Math.sin(w * n);
      c += samples[n] * Math.cos(w * n);
    }
    return { phase: Math.atan2(c, s), amplitude: (2 * Math.hypot(s, c)) / seg };
  };
  const before = fit(0);
  const after = fit(samples.length - seg);
  let d = after.phase - before.phase;
  while (d > Math.PI) d -= 2 * Math.PI;
  while (d < -Math.PI) d += 2 * Math.PI;
  const shiftMs = (-d / w / rate) * 1000;
  const quiet = 0.01 * Math.min(before.amplitude, after.amplitude);
  let run = 0;
  let longest = 0;
  for (const x of samples) {
    run = Math.abs(x) < quiet ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  const silentMs = (longest / rate) * 1000;
  return { shiftMs, silentMs, seamMs: Math.max(Math.abs(shiftMs), silentMs), amplitude: before.amplitude };
}

// The measure itself, on a tone with a gap of 3 ms and one with 2 ms lost.
function selfCheck() {
  const rate = 48000;
  const w = (2 * Math.PI * toneHz) / rate;
  const tone = (n) => 0.5 * Math.sin(w * n + 0.3);
  const gap = [];
  for (let n = 0; n < rate; n++) gap.push(tone(n));
  for (let n = 0; n < 144; n++) gap.push(0);
  for (let n = rate; n < 2 * rate; n++) gap.push(tone(n));
  const lost = [];
  for (let n = 0; n < 2 * rate; n++) lost.push(tone(n < rate ? n : n + 96));
  const a = measureSeam(gap, rate);
  const b = measureSeam(lost, rate);
  assert.ok(Math.abs(a.shiftMs - 3) < 0.05 && Math.abs(a.silentMs - 3) < 0.2, `a 3 ms gap reads ${JSON.stringify(a)}`);
  assert.ok(Math.abs(b.shiftMs + 2) < 0.05 && b.seamMs < 2.1 && b.seamMs > 1.9, `2 ms lost read ${JSON.stringify(b)}`);
}

const seamLimitMs = 5;

webTest('consecutive tracks join within 5 ms: FLAC, Opus and MP3 originals, and Opus, MP3 and AAC transcodes', { tracks: 1, gapless: true, probe: true, timeout: 300_000 }, async ({ server, page }) => {
  selfCheck();
  for (const format of Object.keys(formats)) writeHalves(server.musicDir, `Seam ${format}`, format);
  await scanIn(server, 6);
  const seams = {};
  for (const format of Object.keys(formats)) {
    const { samples, rate } = await recordJoin(page, server, `Seam ${format} A`);
    const seam = measureSeam(samples, rate);
    seams[format] = seam;
    console.log(format, JSON.stringify(seam));
    assert.ok(seam.amplitude > 0.3, `${format}: the tone was heard (${JSON.stringify(seam)})`);
  }
  // A transcode of the originals (the FLAC pair through the account's Opus profile).
  const put = await server.api('/api/v2/transcoding-profiles', { method: 'PUT', body: JSON.stringify({ format: 'opus', bitrate: 48 }) });
  assert.equal(put.status, 200, JSON.stringify(put.body));
  await page.reload();
  await page.waitForSelector('::-p-aria(Albums)');
  {
    const { samples, rate } = await recordJoin(page, server, 'Seam flac A');
    seams['flac as opus'] = measureSeam(samples, rate);
    console.log('flac as opus', JSON.stringify(seams['flac as opus']));
    assert.match((await probe(page)).address, /format=opus/, 'the pair was transcoded');
  }
  const put2 = await server.api('/api/v2/transcoding-profiles', { method: 'PUT', body: JSON.stringify({ format: 'mp3', bitrate: 64 }) });
  assert.equal(put2.status, 200, JSON.stringify(put2.body));
  await page.reload();
  await page.waitForSelector('::-p-aria(Albums)');
  {
    const { samples, rate } = await recordJoin(page, server, 'Seam flac A');
    seams['flac as mp3'] = measureSeam(samples, rate);
    assert.match((await probe(page)).address, /format=mp3/, 'the pair was transcoded');
  }
  const put3 = await server.api('/api/v2/transcoding-profiles', { method: 'PUT', body: JSON.stringify({ format: 'aac', bitrate: 64 }) });
  assert.equal(put3.status, 200, JSON.stringify(put3.body));
  await page.reload();
  await page.waitForSelector('::-p-aria(Albums)');
  {
    const { samples, rate } = await recordJoin(page, server, 'Seam flac A');
    seams['flac as aac'] = measureSeam(samples, rate);
    assert.match((await probe(page)).address, /format=aac/, 'the pair was transcoded');
  }
  const report = Object.entries(seams)
    .map(([name, s]) => `${name}: seam ${s.seamMs.toFixed(2)} ms (shift ${s.shiftMs.toFixed(2)}, silence ${s.silentMs.toFixed(2)})`)
    .join('\n');
  console.log(report);
  for (const [name, s] of Object.entries(seams)) assert.ok(s.seamMs < seamLimitMs, `${name} joins within ${seamLimitMs} ms:\n${report}`);
});

// The gain node's value as the account page's choice changes: the album's gain among its
// album, the track's own, the fallback for an untagged file, none when off; kept per device.
webTest('ReplayGain is applied on the gain node as chosen on the account page, and kept in the browser', { tracks: 1, gapless: true, probe: true, timeout: 240_000 }, async ({ server, page }) => {
  const tags = ['-metadata', 'REPLAYGAIN_TRACK_GAIN=-6.00 dB', '-metadata', 'REPLAYGAIN_TRACK_PEAK=0.5', '-metadata', 'REPLAYGAIN_ALBUM_GAIN=-3.00 dB', '-metadata', 'REPLAYGAIN_ALBUM_PEAK=0.9'];
  writeHalves(server.musicDir, 'Seam gain', 'flac', tags);
  writeHalves(server.musicDir, 'Seam plain', 'flac');
  await scanIn(server, 4);
  const tagged = await albumOf(server, 'Seam gain A');
  assert.equal(tagged.replay_gain_track_gain, -6, `the tags were read: ${JSON.stringify(tagged)}`);

  const gainIs = (expected, what) =>
    until(what, async () => {
      const p = await probe(page);
      return p && p.mode === 'deck' && Math.abs(p.gain - expected) < 0.005 ? p : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: the probe says ${JSON.stringify(await probe(page))}`);
    });
  const choose = async (value) => {
    await page.evaluate(() => {
      location.hash = '#/account';
    });
    const select = await page.waitForSelector('::-p-aria(Volume levelling \\(ReplayGain\\))');
    await select.select(value);
  };

  await choose('album');
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, tagged.album_id);
  await (await page.waitForSelector('::-p-aria(Play Seam gain A)')).click();
  await gainIs(10 ** (-3 / 20), 'the album gain among its album');
  await choose('track');
  await gainIs(10 ** (-6 / 20), 'the track gain once chosen');
  const fallback = await page.waitForSelector('::-p-aria(Gain of files without ReplayGain \\(dB\\))');
  await fallback.click({ clickCount: 3 });
  await fallback.type('-9');
  await page.keyboard.press('Tab');

  const plain = await albumOf(server, 'Seam plain A');
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, plain.album_id);
  await (await page.waitForSelector('::-p-aria(Play Seam plain A)')).click();
  await until('the untagged track to play', async () => (await probe(page))?.song === plain.id || null);
  await gainIs(10 ** (-9 / 20), 'the fallback for an untagged file');

  await page.reload();
  await page.waitForSelector('::-p-aria(Albums)');
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('tarnwick.playback')));
  assert.deepEqual([kept.gain, kept.fallbackDb, kept.gapless], ['track', -9, true], 'the choices are kept in the browser');
  await choose('off');
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, tagged.album_id);
  await (await page.waitForSelector('::-p-aria(Play Seam gain A)')).click();
  await gainIs(1, 'no gain when off');
  await (await page.waitForSelector('section[aria-label="Playback"] ::-p-aria([name="Pause"][role="button"])')).click();
});

// The crossfade as scheduled on the deck: none between two tracks of an album played in order,
// the chosen one once the same queue is shuffled.
webTest('a crossfade overlaps tracks, never inside an album played in order', { tracks: 1, gapless: true, probe: true, timeout: 240_000 }, async ({ server, page }) => {
  writeHalves(server.musicDir, 'Seam fade', 'flac', [], 10);
  await scanIn(server, 2);
  await page.evaluate(() => localStorage.setItem('tarnwick.playback', JSON.stringify({ gapless: true, crossfadeS: 2 })));
  await page.reload();
  await page.waitForSelector('::-p-aria(Albums)');
  const song = await albumOf(server, 'Seam fade A');
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, song.album_id);
  await (await page.waitForSelector('::-p-aria(Play Seam fade A)')).click();
  const inOrder = await until('the next track to be scheduled', async () => {
    const p = await probe(page);
    return p && p.next ? p : null;
  });
  assert.equal(inOrder.overlap, 0, 'the album in order is joined without a crossfade');
  await (await page.waitForSelector('section[aria-label="Playback"] ::-p-aria([name="Shuffle"][role="button"])')).click();
  await until('the crossfade to be scheduled', async () => {
    const p = await probe(page);
    return p && p.next && Math.abs(p.overlap - 2) < 0.001 ? p : null;
  });
  await (await page.waitForSelector('section[aria-label="Playback"] ::-p-aria([name="Pause"][role="button"])')).click();
});

// The deck as the default way to sound: it plays, reports, seeks, pauses (the context's clock
// stops), moves on by the button, submits a listen, and goes on by itself into the next track.
const dayTracks = [
  { title: 'First Light', artist: 'The Test Tones', album: 'Long Tones', track: 1, duration: 12 },
  { title: 'Second Wind', artist: 'The Test Tones', album: 'Long Tones', track: 2, duration: 9 },
  { title: 'Third Time', artist: 'The Test Tones', album: 'Long Tones', track: 3, duration: 6 },
];

webTest('the deck plays, reports, seeks, pauses, moves on and joins the next track by itself', { tracks: dayTracks, gapless: true, probe: true, timeout: 240_000 }, async ({ server, page }) => {
  const bar = 'section[aria-label="Playback"]';
  const control = (name) => page.waitForSelector(`${bar} ::-p-aria([name="${name}"][role="button"])`);
  const title = () => page.$eval(`${bar} .tw-player__title`, (el) => el.textContent.trim());
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  const id = Object.fromEntries(list.map((song) => [song.title, song.id]));
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, list[0].album_id);
  await (await page.waitForSelector('::-p-aria(Play First Light)')).click();
  await until('the deck to play the first track', async () => {
    const p = await probe(page);
    return p && p.mode === 'deck' && p.song === id['First Light'] && p.state === 'running' && p.position > 0.5 ? p : null;
  });
  assert.equal(await page.$$eval('audio', (els) => els.filter((el) => el.getAttribute('src')).length), 0, 'the element holds nothing');
  await until('"now playing" to arrive', async () => {
    const now = await server.api('/api/v2/now-playing');
    return now.status === 200 && now.body.some((entry) => entry.song.id === id['First Light']);
  });

  const seekBar = await page.waitForSelector(`${bar} ::-p-aria([name="Seek"][role="slider"])`);
  const box = await seekBar.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await until('the seek to land', async () => {
    const p = await probe(page);
    return Math.abs(p.position - 6) < 1.5 ? p : null;
  });

  await (await control('Pause')).click();
  const paused = await until('the clock to stop', async () => {
    const p = await probe(page);
    return p.state === 'suspended' ? p : null;
  });
  await sleep(600);
  assert.ok(Math.abs((await probe(page)).position - paused.position) < 0.05, 'paused, the place stays');
  await (await control('Play')).click();
  await until('the clock to run again', async () => ((await probe(page)).state === 'running' ? true : null));

  await (await control('Next')).click();
  await until('the second track', async () => ((await probe(page)).song === id['Second Wind'] && (await title()) === 'Second Wind') || null);
  const history = async () => (await server.api('/api/v2/history?limit=50')).body;
  await until('the submission of the second track', async () => (await history()).some((item) => item.submission && item.track_id === id['Second Wind']) || null, 30_000);
  assert.ok(!(await history()).some((item) => item.submission && item.track_id === id['First Light']), 'a skipped track is not submitted');

  // The end of the second track: the third was scheduled to follow it, and the page follows.
  await until('the third track to be scheduled', async () => ((await probe(page)).next !== null ? true : null));
  await until('the third track to follow by itself', async () => ((await probe(page)).song === id['Third Time'] && (await title()) === 'Third Time') || null, 30_000);
  await until('"now playing" to follow', async () => {
    const now = await server.api('/api/v2/now-playing');
    return now.status === 200 && now.body.some((entry) => entry.song.id === id['Third Time']);
  });
  await (await control('Pause')).click();
});

// The first track of a run streams through the element at once: the deck's whole-file read is
// held back here, and the track plays meanwhile; once the read is let through, the deck takes
// the track over where the element had got to and schedules the next one at its end.
webTest('the first track streams at once and the deck takes it over where it has got to', { tracks: dayTracks, gapless: true, probe: true, timeout: 240_000 }, async ({ server, page }) => {
  const held = [];
  let holding = true;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    // The element asks for ranges of the stream; the deck reads the whole file with no range.
    if (holding && request.url().includes('/api/v2/stream/') && !request.headers().range) held.push(request);
    else request.continue();
  });
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  const id = Object.fromEntries(list.map((song) => [song.title, song.id]));
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, list[0].album_id);
  await (await page.waitForSelector('::-p-aria(Play First Light)')).click();
  const streamed = await until('the element to play the first track', async () => {
    const p = await probe(page);
    const at = await page.evaluate(() => document.querySelector('audio')?.currentTime ?? 0);
    return p && p.mode === 'element' && held.length > 0 && at > 1 ? at : null;
  });
  assert.equal(held.length, 1, 'the deck asked for the file once');
  assert.equal((await probe(page)).song, id['First Light']);

  holding = false;
  for (const request of held) request.continue();
  const taken = await until('the deck to take the track over', async () => {
    const p = await probe(page);
    return p && p.mode === 'deck' && p.song === id['First Light'] && p.state === 'running' ? p : null;
  });
  assert.ok(taken.position >= streamed, `the deck goes on from ${streamed} s, not from the start (${taken.position} s)`);
  assert.equal(await page.$$eval('audio', (els) => els.filter((el) => el.getAttribute('src')).length), 0, 'the element lets go');
  await until('the next track to be scheduled at the end of this one', async () => ((await probe(page)).next !== null ? true : null));
  const pause = await page.$('section[aria-label="Playback"] ::-p-aria([name="Pause"][role="button"])');
  if (pause) await pause.click();
});
