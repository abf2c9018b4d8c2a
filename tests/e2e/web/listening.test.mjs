// Listening in the browser beyond the bar: the now-playing view (cover, title and artists, the
// lyrics following the song with a click on a line seeking there, what comes next, closed by
// its button or Escape), the tab's title naming the song, and an internet radio station played
// by the player itself (the bar, play/stop, volume, mute and the shortcuts act on it, and the
// media session names it).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeout = 20_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const bar = 'section[aria-label="Playback"]';
const control = (page, name) => page.waitForSelector(`${bar} ::-p-aria([name="${name}"][role="button"])`);
const audio = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('audio');
    return el ? { time: el.currentTime, paused: el.paused, src: el.currentSrc, volume: el.volume, muted: el.muted } : null;
  });

const tracks = [
  { title: 'Morning Tone', artist: 'The Test Tones', album: 'Day Tones', track: 1, duration: 12 },
  { title: 'Noon Tone', artist: 'The Test Tones', album: 'Day Tones', track: 2, duration: 6 },
  { title: 'Evening Tone', artist: 'The Test Tones', album: 'Day Tones', track: 3, duration: 6 },
];
const lrc = ['[00:00.00]First light', '[00:04.00]The sun is up', '[00:08.00]Out of doors', ''].join('\n');

webTest('the now-playing view shows the song, follows its lyrics, seeks on a line, lists what is next; the tab names the song', { tracks, timeout: 240_000 }, async ({ page, server }) => {
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  const morning = list.find((s) => s.title === 'Morning Tone');
  const put = await server.api(`/api/v2/tracks/${morning.id}/lyrics/lrc`, { method: 'PUT', body: lrc, headers: { 'content-type': 'application/octet-stream' } });
  assert.equal(put.status, 200);

  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, morning.album_id);
  await page.waitForSelector('::-p-aria(Play Morning Tone)');
  const pageTitle = await page.title();
  await (await page.waitForSelector('::-p-aria(Play Morning Tone)')).click();
  await until('the tab to name the song', async () => (await page.title()) === '▶ Morning Tone · The Test Tones' || null);

  const chunksBefore = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js')).length);
  await (await page.waitForSelector(`${bar} ::-p-aria(Open the now-playing view)`)).click();
  const view = await page.waitForSelector('section.tw-full');
  assert.equal(await view.$eval('h1', (h) => h.textContent), 'Morning Tone');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'tw-full-title', 'the view takes the focus');
  assert.match(await view.$eval('.tw-full__artists', (p) => p.textContent), /The Test Tones/);
  assert.ok(await view.$('.tw-full__cover'), 'a cover place');
  const chunksAfter = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js')).length);
  assert.ok(chunksAfter > chunksBefore, 'the view came as a chunk of its own');
  const next = await view.$$eval('.tw-full__next li', (items) => items.map((li) => li.textContent.trim()));
  assert.deepEqual(next.map((line) => line.split(' · ')[0]), ['Noon Tone', 'Evening Tone'], 'up next lists the rest of the album');
  assert.equal(await page.title(), '▶ Morning Tone · The Test Tones', 'the tab still names the song in the view');

  // The lyrics follow the song: a click on the last line seeks there and lights it.
  await (await control(page, 'Pause')).click();
  await (await view.waitForSelector('::-p-aria(Out of doors)')).click();
  await until('the seek to the line', async () => {
    const state = await audio(page);
    return state && Math.abs(state.time - 8) < 0.5 ? state : null;
  });
  await until('the line to light', () => view.$eval('.lyrics [aria-current="true"]', (li) => li.textContent).then((text) => text === 'Out of doors' || null));
  await (await view.waitForSelector('::-p-aria(First light)')).click();
  await until('the line to light', () => view.$eval('.lyrics [aria-current="true"]', (li) => li.textContent).then((text) => text === 'First light' || null));

  // A click on what is next plays it; the view follows.
  await (await view.waitForSelector('::-p-aria(Play Evening Tone)')).click();
  await until('the view to show the next song', () => view.$eval('h1', (h) => h.textContent).then((text) => text === 'Evening Tone' || null));
  await until('the tab to follow', async () => (await page.title()) === '▶ Evening Tone · The Test Tones' || null);

  // Escape closes it, back to the album page; paused, the tab has the page's own title back.
  await page.keyboard.press('Escape');
  await until('the view to close', async () => ((await page.$('section.tw-full')) === null && (await page.evaluate(() => location.hash)).startsWith('#/album/')) || null);
  await (await control(page, 'Pause')).click();
  await until('the page title back', async () => (await page.title()) === pageTitle || null);

  // At 360 px, opened from the keyboard, the view is one column, nothing wider than the window.
  await page.setViewport({ width: 360, height: 740 });
  await (await page.waitForSelector(`${bar} ::-p-aria(Open the now-playing view)`)).focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('section.tw-full');
  const widest = await page.evaluate(() => Math.max(...[...document.querySelectorAll('.tw-full *')].map((el) => el.getBoundingClientRect().right)));
  assert.ok(widest <= 361, `nothing in the view is wider than the window (${widest})`);
  await (await page.waitForSelector('.tw-full ::-p-aria(Close)')).click();
  await until('the view to close', async () => (await page.$('section.tw-full')) === null || null);
});

// A station on a host of its own: one MP3 made once, sent again and again as a live stream.
async function stationHost() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tw-station-'));
  const file = path.join(dir, 'station.mp3');
  execFileSync('prlimit', [`--as=${2 * 1024 * 1024 * 1024}`, 'ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=550:duration=60:sample_rate=22050', '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '32k', file], { stdio: ['ignore', 'ignore', 'inherit'] });
  const bytes = readFileSync(file);
  let requests = 0;
  const streams = new Set();
  const host = http.createServer((request, response) => {
    if (request.url !== '/live.mp3') {
      response.writeHead(404).end();
      return;
    }
    requests++;
    response.writeHead(200, { 'content-type': 'audio/mpeg', 'cache-control': 'no-store', 'access-control-allow-origin': '*' });
    response.write(bytes);
    streams.add(response);
    response.on('close', () => streams.delete(response));
  });
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  return {
    address: `http://127.0.0.1:${host.address().port}/live.mp3`,
    requests: () => requests,
    async stop() {
      for (const response of streams) response.destroy();
      await new Promise((resolve) => host.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

webTest('a radio station plays in the player: the bar names it, stop and play, volume, mute and shortcuts act on it', { tracks: tracks.slice(0, 1), timeout: 240_000 }, async ({ t, page, server }) => {
  const host = await stationHost();
  t.after(() => host.stop());
  const made = await server.api('/api/v2/radio-stations', { method: 'POST', body: JSON.stringify({ name: 'Harbour FM', stream_url: host.address }) });
  assert.ok(made.status < 300, JSON.stringify(made.body));

  // A track first, paused: the station takes its place in the bar.
  const songs = (await server.api('/api/v2/songs?limit=5')).body;
  const song = (Array.isArray(songs) ? songs : songs.items)[0];
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, song.album_id);
  await (await page.waitForSelector('::-p-aria(Play Morning Tone)')).click();
  await until('the track to play', async () => ((await audio(page))?.time > 1 ? true : null));
  await (await control(page, 'Pause')).click();

  await page.evaluate(() => {
    location.hash = '#/radio';
  });
  await (await page.waitForSelector('::-p-aria(Play Harbour FM)')).click();
  await until('the station to sound', async () => {
    const state = await audio(page);
    return state && !state.paused && state.src === host.address && state.time > 0.5 ? state : null;
  });
  assert.equal(await page.$$eval('audio', (els) => els.length), 1, 'the player’s own element plays it');
  assert.equal(await page.$eval(`${bar} .tw-player__title`, (el) => el.textContent.trim()), 'Harbour FM');
  assert.equal(await page.$eval(`${bar} .tw-player__artist`, (el) => el.textContent.trim()), 'Internet radio');
  assert.ok(await page.$(`${bar} .tw-live`), 'live, in place of the seek bar');
  assert.equal(await page.title(), '▶ Harbour FM');
  assert.deepEqual(
    await page.evaluate(() => [navigator.mediaSession.metadata?.title, navigator.mediaSession.metadata?.artist, navigator.mediaSession.playbackState]),
    ['Harbour FM', 'Internet radio', 'playing'],
  );
  assert.equal(await page.$eval(`${bar} button[aria-label="Next"]`, (b) => b.disabled), true, 'next waits for a track');
  await page.waitForSelector('::-p-aria(Stop Harbour FM)');

  // The volume shortcut and the mute button reach the station.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('ArrowDown');
  await until('the volume to go down', async () => (Math.abs((await audio(page)).volume - 0.95) < 0.001 ? true : null));
  await (await page.waitForSelector(`${bar} ::-p-aria([name="Mute"][role="button"])`)).click();
  assert.equal((await audio(page)).muted, true);
  await (await page.waitForSelector(`${bar} ::-p-aria([name="Mute"][role="button"])`)).click();

  // Space stops it; the bar keeps the station with Play; the page's button says Play again.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press(' ');
  await until('the station to stop', async () => ((await audio(page)).paused ? true : null));
  await control(page, 'Play');
  await page.waitForSelector('::-p-aria(Play Harbour FM)');
  assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'paused');
  const before = host.requests();
  await (await control(page, 'Play')).click();
  await until('the station to sound again', async () => ((await audio(page))?.paused === false && host.requests() > before ? true : null));
  await (await control(page, 'Stop')).click();
  await until('the station to stop', async () => ((await audio(page)).paused ? true : null));

  // A track played again takes the bar back.
  await page.evaluate(() => {
    location.hash = '#/albums';
  });
  await page.waitForSelector('::-p-aria(Albums)');
  const trackBefore = await page.$eval(`${bar} .tw-player__title`, (el) => el.textContent.trim());
  assert.equal(trackBefore, 'Harbour FM');
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, song.album_id);
  await (await page.waitForSelector('::-p-aria(Play Morning Tone)')).click();
  await until('the track to take the bar back', async () => (await page.$eval(`${bar} .tw-player__title`, (el) => el.textContent.trim())) === 'Morning Tone' || null);
  await until('the track to play', async () => ((await audio(page))?.paused === false ? true : null));
  await (await control(page, 'Pause')).click();
});
