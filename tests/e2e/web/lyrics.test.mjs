// Lyrics in a real browser: the synced lines of a playing track light up in turn as it plays,
// always the line the position has reached; a click on a line seeks there; plain lyrics read as
// text.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const tracks = [
  { title: 'Counting Song', artist: 'Choir', album: 'Numbers', track: 1, duration: 12 },
  { title: 'Quiet Words', artist: 'Choir', album: 'Numbers', track: 2, duration: 3 },
];

// A second apart: the page's every change of the highlighted line is noted in the page itself,
// with the position at that moment, so the check does not depend on how often the case looks.
const lrc = ['[00:00.00]Zero is where we start', '[00:01.00]One comes next', '[00:02.00]Two, the middle', '[00:03.00]Three, nearly done', ''].join('\n');
const starts = [0, 1, 2, 3];
const lines = ['Zero is where we start', 'One comes next', 'Two, the middle', 'Three, nearly done'];

function expected(time) {
  let at = -1;
  starts.forEach((s, i) => {
    if (time >= s) at = i;
  });
  return lines[at] ?? null;
}

// Notes the highlighted line of the synced lyrics as it is now and at every change (in
// window.__lit): the line and the position of the audio when the page drew it.
function watchHighlight(page) {
  return page.evaluate(() => {
    window.__lit = [];
    let last;
    const look = () => {
      const line = document.querySelector('.lyrics.synced [aria-current="true"]')?.textContent ?? null;
      if (line === last) return;
      last = line;
      const audio = document.querySelector('audio');
      window.__lit.push({ line, time: audio?.currentTime ?? -1, paused: audio?.paused ?? true });
    };
    look();
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-current'] });
  });
}

const bar = 'section[aria-label="Playback"]';
const playback = (page, name) => page.waitForSelector(`${bar} ::-p-aria([name="${name}"][role="button"])`);

const lit = (page) => page.evaluate(() => window.__lit);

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
  // Paused as soon as it plays, and back at the start with a click on the first line, so that
  // the highlight is watched from the first line however long the page takes to open.
  await (await playback(page, 'Pause')).click();
  await (await page.waitForSelector('nav ::-p-aria(Lyrics)')).click();
  await page.waitForSelector('.lyrics.synced');
  await (await page.waitForSelector(`::-p-aria(${lines[0]})`)).click();
  await page.waitForFunction(
    (first) => document.querySelector('.lyrics.synced [aria-current="true"]')?.textContent === first && document.querySelector('audio')?.paused === true,
    { timeout: 10_000 },
    lines[0],
  );
  await watchHighlight(page);
  await (await playback(page, 'Play')).click();

  // Played to the last line: every line the page lit was the one the position had reached
  // when it was drawn, and the highlight passed through the lines in order.
  await page.waitForFunction((last) => window.__lit.some((entry) => entry.line === last), { timeout: 30_000 }, lines.at(-1));
  const played = (await lit(page)).filter((entry) => entry.line !== null);
  for (const { line, time } of played) {
    // The page redraws on the player's position, a moment behind the audio element.
    const near = [expected(time), expected(Math.max(0, time - 0.6))];
    assert.ok(near.includes(line), `at ${time.toFixed(2)} s "${line}" is lit`);
  }
  assert.deepEqual(played.map((entry) => entry.line), lines, 'the highlight moved through every line in order');

  // A click on a line seeks to its start: the next line lit is that one, drawn there.
  const before = (await lit(page)).length;
  await (await page.waitForSelector('::-p-aria(One comes next)')).click();
  await page.waitForFunction((n) => window.__lit.length > n, { timeout: 10_000 }, before);
  const after = (await lit(page)).slice(before);
  assert.equal(after[0].line, 'One comes next', `the line clicked is lit (${JSON.stringify(after)})`);
  // Drawn before the next line starts, however late the page's redraw comes.
  assert.ok(after[0].time >= 0.9 && after[0].time < 2, `the audio is at its start (${after[0].time} s)`);
  assert.equal(after[0].paused, false, 'and plays on from there');

  // Plain lyrics of the next track read as text, without a highlight.
  await page.evaluate(() => document.querySelector('[aria-label="Next"]').click());
  await page.waitForSelector('.lyrics.plain');
  assert.equal(await page.$eval('.lyrics.plain', (el) => el.textContent), 'Hush nowsay nothing');
  assert.equal(await page.$('.lyrics [aria-current]'), null);
  await page.evaluate(() => document.querySelector('audio')?.pause());
});
