// History and listening statistics in a real browser: the plays listed newest first with older
// ones a page further, and the statistics page's totals, chart and top lists telling what the
// API tells, with the chart's numbers in a table for screen readers.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const tracks = [
  { title: 'Often', artist: 'Ada', album: 'One', genre: 'Jazz', duration: 2 },
  { title: 'Sometimes', artist: 'Ben', album: 'Two', genre: 'Rock', duration: 2 },
  { title: 'Once', artist: 'Ben', album: 'Two', genre: 'Rock', duration: 2 },
];

const day = 86_400_000;

webTest('history pages back through the plays, newest first; statistics show what the API counts', { tracks }, async ({ page, server }) => {
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  const id = Object.fromEntries(list.map((s) => [s.title, s.id]));
  // 60 plays over the last days: "Often" most, "Once" the newest.
  const now = Date.now();
  const plays = [];
  for (let i = 0; i < 59; i++) plays.push({ title: i % 3 === 0 ? 'Sometimes' : 'Often', at: now - (i + 1) * (day / 4) });
  plays.push({ title: 'Once', at: now - 60_000 });
  for (const p of plays) {
    const answer = await server.api('/api/v2/scrobbles', { method: 'POST', body: JSON.stringify({ track_id: id[p.title], submission: true, played_at: p.at }) });
    assert.ok(answer.status < 300, `play stored (${answer.status})`);
  }

  await (await page.waitForSelector('nav ::-p-aria(History)')).evaluate((el) => el.click());
  await page.waitForSelector('.history-list .song-title');
  const firstPage = await page.$$eval('.history-list .song-row', (rows) => rows.length);
  assert.equal(firstPage, 50, 'a first page of fifty plays');
  assert.equal(await page.$eval('.history-list .song-title', (el) => el.textContent), 'Once', 'the newest first');
  await (await page.waitForSelector('::-p-aria(Show older plays)')).click();
  await page.waitForFunction(() => document.querySelectorAll('.history-list .song-row').length === 60);
  assert.equal(await page.$('::-p-aria(Show older plays)'), null, 'nothing older to show');

  await (await page.waitForSelector('nav ::-p-aria(Statistics)')).evaluate((el) => el.click());
  await page.waitForSelector('.stat-totals');
  const offset = await page.evaluate(() => -new Date().getTimezoneOffset());
  const stats = (await server.api(`/api/v2/stats?period=30d&utc_offset_minutes=${offset}&limit=10`)).body;
  assert.equal(stats.totals.plays, 60);
  const totals = await page.$$eval('.stat-totals div', (els) => Object.fromEntries(els.map((el) => [el.querySelector('dt').textContent, el.querySelector('dd').textContent])));
  assert.equal(totals.Plays, '60');
  assert.equal(totals.Tracks, String(stats.totals.tracks));
  assert.equal(totals.Artists, String(stats.totals.artists));
  // One bar per bucket of the timeline, and the same numbers in the screen readers' table.
  assert.equal(await page.$$eval('.chart-bar', (els) => els.filter((el) => el.closest('.chart-svg')).length), stats.timeline.length);
  const table = await page.$$eval('.chart table tbody td', (els) => els.map((el) => Number(el.textContent.replace(/\D/g, ''))));
  assert.deepEqual(table, stats.timeline.map((b) => b.plays));
  const topTracks = await page.$$eval('[aria-label="Top tracks"] li', (els) => els.map((el) => el.querySelector('.rank-value').textContent));
  assert.deepEqual(topTracks, stats.top_tracks.map((t) => (t.plays === 1 ? '1 play' : `${t.plays} plays`)));
  assert.match(await page.$eval('[aria-label="Top tracks"] li .rank-name', (el) => el.textContent), /^Often/);

  // All time reads the API again for that period.
  await page.select('.page-head select', 'all');
  await page.waitForFunction(() => document.querySelector('.chart figcaption')?.textContent === 'Plays per month');
});
