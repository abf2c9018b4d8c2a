// Bookmarks in a real browser: a long track played part-way keeps its place on the server, starts
// there again when it is played from the top, and the bookmarks page resumes it; a short track
// never gets one.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tracks = [
  { title: 'Long Talk', artist: 'Speaker', album: 'Lectures', track: 1, duration: 660 },
  { title: 'Short Song', artist: 'Speaker', album: 'Lectures', track: 2, duration: 3 },
];

async function until(what, check, tries = 100) {
  for (let i = 0; ; i++) {
    const value = await check();
    if (value) return value;
    assert.ok(i < tries, what);
    await sleep(100);
  }
}

const audio = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('audio');
    return el ? { time: el.currentTime, paused: el.paused } : null;
  });

webTest('a long track played part-way starts there again, and the bookmarks page resumes it', { tracks, timeout: 240_000 }, async ({ page, server }) => {
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  const id = Object.fromEntries(list.map((s) => [s.title, s.id]));
  const album = `#/album/${list[0].album_id}`;

  await page.evaluate((hash) => {
    location.hash = hash;
  }, album);
  await (await page.waitForSelector('::-p-aria(Play Long Talk)')).click();
  await until('the long track to play', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time > 0.3;
  });
  // Seek a few minutes in and play on: the place is kept as it plays.
  await page.evaluate(() => {
    document.querySelector('audio').currentTime = 300;
  });
  await until('playing from 300 s', async () => (await audio(page))?.time > 300.5);
  const mark = await until('the bookmark to reach the server', async () => {
    const answer = await server.api('/api/v2/bookmarks');
    return answer.body.find((b) => b.song.id === id['Long Talk'] && b.position_ms >= 300_000);
  });
  assert.ok(mark.position_ms >= 300_000 && mark.position_ms < 320_000, `kept at ${mark.position_ms} ms`);

  // Another track, then the long one again from its row: it goes on where it was left. (Clicked
  // through the element: a notice may stand over the row on the test's small page.)
  await (await page.waitForSelector('::-p-aria(Play Short Song)')).evaluate((el) => el.click());
  await until('the short track to play', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time > 0.3 && s.time < 10;
  });
  await (await page.waitForSelector('::-p-aria(Play Long Talk)')).evaluate((el) => el.click());
  await until('the long track to go on from its bookmark', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time >= 299 && s.time < 330;
  });
  const marks = (await server.api('/api/v2/bookmarks')).body;
  assert.deepEqual(
    marks.map((b) => b.song.title),
    ['Long Talk'],
    'the short track has no bookmark',
  );

  // Moved back to two minutes, the bookmark follows; another track later, the bookmarks page
  // resumes the long one from there.
  await page.evaluate(() => {
    document.querySelector('audio').currentTime = 120;
  });
  await until('the bookmark to follow the seek', async () => {
    const answer = await server.api('/api/v2/bookmarks');
    const b = answer.body.find((m) => m.song.id === id['Long Talk']);
    return b && b.position_ms >= 120_000 && b.position_ms < 140_000;
  });
  await (await page.waitForSelector('::-p-aria(Play Short Song)')).evaluate((el) => el.click());
  await until('the short track to play', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time > 0.3 && s.time < 10;
  });
  await (await page.waitForSelector('nav ::-p-aria(Bookmarks)')).evaluate((el) => el.click());
  const resume = await page.waitForSelector('button[aria-label^="Resume Long Talk at 2:"]');
  await resume.evaluate((el) => el.click());
  await until('the bookmarks page to resume the track', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time >= 119 && s.time < 150;
  });
  await page.evaluate(() => document.querySelector('audio').pause());
});

webTest('the long track the saved queue restored at load starts at its bookmark when played from a list', { tracks, timeout: 240_000 }, async ({ page, server }) => {
  const list = (await server.api('/api/v2/songs?limit=50')).body;
  const id = Object.fromEntries(list.map((s) => [s.title, s.id]));
  const album = `#/album/${list[0].album_id}`;
  await page.evaluate((hash) => {
    location.hash = hash;
  }, album);
  // Played a moment, then paused: the queue the server keeps has it as the current song.
  await (await page.waitForSelector('::-p-aria(Play Long Talk)')).click();
  await until('the long track to play', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time > 0.3;
  });
  await page.evaluate(() => document.querySelector('audio').pause());
  await sleep(1500);
  // Its bookmark says 5:12.
  const put = await server.api(`/api/v2/bookmarks/${id['Long Talk']}`, { method: 'PUT', body: JSON.stringify({ position_ms: 312_000 }) });
  assert.ok(put.status < 300, `bookmark set (${put.status})`);

  // The page again: the restored queue shows the long track; played from its row, it goes on
  // from the bookmark rather than from the top.
  await page.reload({ waitUntil: 'load' });
  await page.evaluate((hash) => {
    location.hash = hash;
  }, album);
  await page.waitForSelector('.player-slot ::-p-text(Long Talk)');
  await (await page.waitForSelector('::-p-aria(Play Long Talk)')).evaluate((el) => el.click());
  await until('the restored track to start at its bookmark', async () => {
    const s = await audio(page);
    return s && !s.paused && s.time >= 311 && s.time < 340;
  });
  await page.evaluate(() => document.querySelector('audio').pause());
});
