// Lyrics in a real browser: the synced lines of a playing track light up in turn as it plays,
// always the line the position has reached; a click on a line seeks there; plain lyrics read as
// text.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tracks = [
  { title: 'Counting Song', artist: 'Choir', album: 'Numbers', track: 1, duration: 12 },
  { title: 'Quiet Words', artist: 'Choir', album: 'Numbers', track: 2, duration: 3 },
];

// A line and a half second or more apart: sampled a few times a second, the highlight is seen
// on each, and the line clicked below holds its place for two and a half seconds.
const lrc = ['[00:00.00]Zero is where we start', '[00:01.50]One and a half', '[00:03.00]Three, the middle', '[00:05.50]Five and a half, nearly done', ''].join('\n');
const starts = [0, 1.5, 3, 5.5];
const lines = ['Zero is where we start', 'One and a half', 'Three, the middle', 'Five and a half, nearly done'];

async function state(page) {
  return page.evaluate(() => ({
    time: document.querySelector('audio')?.currentTime ?? -1,
    paused: document.querySelector('audio')?.paused ?? true,
    current: document.querySelector('.lyrics.synced [aria-current="true"]')?.textContent ?? null,
  }));
}

function expected(time) {
  let at = -1;
  starts.forEach((s, i) => {
    if (time >= s) at = i;
  });
  return lines[at] ?? null;
}

webTest('the highlighted line follows a synced track as it plays, and a click on a line seeks there', { tracks, timeout: 240_000 }, async ({ page, server }) => {
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  const id = Object.fromEntries(list.map((s) => [s.title, s.id]));
  for (const [title, format, body] of [
    ['Counting Song', 'lrc', lrc],
    ['Quiet Words', 'txt', 'Hush now\nsay nothing\n'],
  ]) {
    const put = await server.api(`/api/v2/tracks/${id[title]}/lyrics/${format}`, { method: 'PUT', body, headers: { 'content-type': 'application/octet-stream' } });
    assert.equal(put.status, 200, `the ${format} sheet is stored`);
  }

  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, list[0].album_id);
  await (await page.waitForSelector('::-p-aria(Play Counting Song)')).click();
  await (await page.waitForSelector('nav ::-p-aria(Lyrics)')).click();
  await page.waitForSelector('.lyrics.synced');

  // Sampled as the track plays: every highlighted line is the one the position has reached,
  // and the highlight has passed through the lines in order.
  const seen = [];
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    const s = await state(page);
    if (!s.paused && s.time > 0.2 && s.current !== null) {
      // The page redraws on the player's position, a moment behind the audio element.
      const near = [expected(s.time), expected(Math.max(0, s.time - 0.6))];
      assert.ok(near.includes(s.current), `at ${s.time.toFixed(2)} s "${s.current}" is lit`);
      if (seen.at(-1) !== s.current) seen.push(s.current);
    }
    if (s.time >= 6) break;
    await sleep(150);
  }
  assert.deepEqual(seen, lines, 'the highlight moved through every line in order');

  // A click on a line seeks to its start.
  await (await page.waitForSelector('::-p-aria(Three, the middle)')).click();
  for (let i = 0; ; i++) {
    const s = await state(page);
    if (s.time >= 2.9 && s.time < 5 && s.current === 'Three, the middle') break;
    assert.ok(i < 40, `seeking to the line (at ${s.time})`);
    await sleep(100);
  }

  // Plain lyrics of the next track read as text, without a highlight.
  await page.evaluate(() => document.querySelector('[aria-label="Next"]').click());
  await page.waitForSelector('.lyrics.plain');
  assert.equal(await page.$eval('.lyrics.plain', (el) => el.textContent), 'Hush nowsay nothing');
  assert.equal(await page.$('.lyrics [aria-current]'), null);
  await page.evaluate(() => document.querySelector('audio')?.pause());
});
