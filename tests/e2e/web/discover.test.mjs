// Discovery in a real browser: today's mixes as the API lists them, one opened with its songs;
// random songs narrowed to a genre and years; the similar songs of an album.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const tracks = [
  { title: 'Swing One', artist: 'Ada', album: 'Swing', genre: 'Jazz', year: 1958, duration: 2 },
  { title: 'Swing Two', artist: 'Ada', album: 'Swing', genre: 'Jazz', year: 1958, duration: 2 },
  { title: 'Cool Later', artist: 'Ada', album: 'Cool', genre: 'Jazz', year: 1975, duration: 2 },
  { title: 'Riff', artist: 'Ben', album: 'Loud', genre: 'Rock', year: 1975, duration: 2 },
  { title: 'Chorus', artist: 'Ben', album: 'Loud', genre: 'Rock', year: 1976, duration: 2 },
];

const titles = (page, label) => page.$$eval(`[role="list"][aria-label="${label}"] .song-title`, (els) => els.map((el) => el.textContent).sort());

webTest('mixes, random songs by genre and years, and an album’s similar songs', { tracks }, async ({ page, server }) => {
  const offset = await page.evaluate(() => -new Date().getTimezoneOffset());
  const mixes = (await server.api(`/api/v2/mixes?utc_offset_minutes=${offset}`)).body;
  assert.ok(mixes.length > 0, 'the server has mixes for this library');

  await (await page.waitForSelector('nav ::-p-aria(Discover)')).evaluate((el) => el.click());
  await page.waitForSelector('[aria-label="Mixes"] li');
  assert.equal(await page.$$eval('[aria-label="Mixes"] li', (els) => els.length), mixes.length);

  // The jazz mix opens with the songs the API gives for it.
  const jazz = mixes.find((m) => m.kind === 'genre' && m.genre === 'Jazz') ?? mixes[0];
  const mix = (await server.api(`/api/v2/mixes/${encodeURIComponent(jazz.id)}`)).body;
  await page.evaluate((mid) => {
    document.querySelector(`[aria-label="Mixes"] a[href="#/mix/${encodeURIComponent(mid)}"]`).click();
  }, jazz.id);
  await page.waitForSelector('.song-list .song-title');
  assert.deepEqual(await page.$$eval('.song-list .song-title', (els) => els.map((el) => el.textContent).sort()), mix.songs.map((s) => s.title).sort());

  // Random songs of one genre in a span of years.
  await page.goBack();
  const genre = await page.waitForSelector('::-p-aria(Genre)');
  await page.waitForFunction(() => document.querySelectorAll('.inline-form select option').length > 1);
  await genre.select('Jazz');
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll('[aria-label="Random songs"] .song-title')].map((el) => el.textContent);
    return shown.length === 3 && shown.every((t) => ['Swing One', 'Swing Two', 'Cool Later'].includes(t));
  });
  await (await page.$('::-p-aria(From year)')).type('1970');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll('[aria-label="Random songs"] .song-title')].map((el) => el.textContent);
    return shown.length === 1 && shown[0] === 'Cool Later';
  });

  // An album's similar songs, as the API draws them.
  const album = (await server.api('/api/v2/albums?limit=50')).body;
  const loud = (Array.isArray(album) ? album : album.items).find((a) => a.title === 'Loud');
  await page.evaluate((aid) => {
    location.hash = `#/album/${aid}`;
  }, loud.id);
  await (await page.waitForSelector('::-p-aria(Similar songs)')).evaluate((el) => el.click());
  await page.waitForSelector('::-p-aria([name="Similar to Loud"][role="heading"])');
  // With no provider, the catalogue's draw: the album artist's own songs, in any order.
  const similar = (await server.api(`/api/v2/similar-songs/${loud.id}?limit=50`)).body;
  assert.deepEqual(similar.map((s) => s.title).sort(), ['Chorus', 'Riff']);
  await page.waitForSelector('[aria-label="Similar songs"] .song-title');
  assert.deepEqual(await titles(page, 'Similar songs'), ['Chorus', 'Riff']);
});
