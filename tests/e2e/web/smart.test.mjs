// Smart playlists in a real browser: two rules built in the editor preview the same count the
// API gives for those rules; a value the server refuses is shown at its own rule; saved, the
// playlist plays what the rules choose.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const tracks = [
  { title: 'Blue Hour', artist: 'Ada', album: 'Nineties', genre: 'Jazz', year: 1994, duration: 2 },
  { title: 'Late Train', artist: 'Ada', album: 'Nineties', genre: 'Jazz', year: 1998, duration: 2 },
  { title: 'Modern Blue', artist: 'Ben', album: 'Now', genre: 'Jazz', year: 2015, duration: 2 },
  { title: 'Loud Nineties', artist: 'Cal', album: 'Noise', genre: 'Rock', year: 1995, duration: 2 },
  { title: 'Old Rock', artist: 'Cal', album: 'Noise', genre: 'Rock', year: 1975, duration: 2 },
];

async function previewCount(page) {
  return page.$eval('.preview-count', (el) => el.textContent);
}

webTest('two rules preview the count the API gives; a refused value shows at its rule; saved, it lists its songs', { tracks }, async ({ page, server }) => {
  await (await page.waitForSelector('nav ::-p-aria(Playlists)')).click();
  await (await page.waitForSelector('::-p-aria(New smart playlist)')).click();
  await page.waitForSelector('select[aria-label="Field of condition 1"]');

  await page.select('select[aria-label="Field of condition 1"]', 'genre');
  await page.select('select[aria-label="Operator of condition 1"]', 'is');
  await page.type('input[aria-label="Value of condition 1"]', 'Jazz');
  await (await page.waitForSelector('::-p-aria(Add a condition)')).click();
  await page.select('select[aria-label="Field of condition 2"]', 'year');
  await page.select('select[aria-label="Operator of condition 2"]', 'between');
  await page.type('input[aria-label="Value of condition 2, from"]', '1990');
  await page.type('input[aria-label="Value of condition 2, to"]', '1999');

  const rules = {
    match: 'all',
    conditions: [
      { field: 'genre', operator: 'is', value: 'Jazz' },
      { field: 'year', operator: 'between', value: [1990, 1999] },
    ],
    sort: null,
    order: 'asc',
    limit: null,
  };
  const answer = await server.api('/api/v2/smart-playlists/preview', { method: 'POST', body: JSON.stringify({ rules }) });
  assert.equal(answer.status, 200);
  assert.equal(answer.body.song_count, 2, 'the fixture has two jazz songs of the nineties');
  await page.waitForFunction(() => /^2 songs ·/.test(document.querySelector('.preview-count')?.textContent ?? ''));
  assert.deepEqual(
    (await page.$$eval('[aria-label="Preview songs"] .song-title', (els) => els.map((el) => el.textContent))).sort(),
    answer.body.songs.map((s) => s.title).sort(),
  );

  // Any of the two instead: every jazz song and every song of the nineties.
  await page.select('select[aria-label="Match"]', 'any');
  await page.waitForFunction(() => /^4 songs ·/.test(document.querySelector('.preview-count')?.textContent ?? ''));
  await page.select('select[aria-label="Match"]', 'all');
  await page.waitForFunction(() => /^2 songs ·/.test(document.querySelector('.preview-count')?.textContent ?? ''));

  // A year beyond what the server reads is refused, and the refusal stands at the second rule.
  const to = await page.$('input[aria-label="Value of condition 2, to"]');
  await to.click({ clickCount: 3 });
  await to.type('123456');
  const error = await page.waitForSelector('li[aria-label="Condition 2"] .rule-error');
  assert.ok((await error.evaluate((el) => el.textContent)).length > 0);
  assert.equal(await page.$('li[aria-label="Condition 1"] .rule-error'), null);
  assert.match(await previewCount(page), /No preview/);
  await to.click({ clickCount: 3 });
  await to.type('1999');
  await page.waitForFunction(() => /^2 songs ·/.test(document.querySelector('.preview-count')?.textContent ?? ''));
  assert.equal(await page.$('.rule-error'), null);

  await page.type('::-p-aria(Name)', 'Nineties jazz');
  await (await page.waitForSelector('::-p-aria(Save)')).click();
  await page.waitForSelector('::-p-aria([name="Nineties jazz"][role="heading"])');
  await page.waitForSelector('[aria-label="Songs of Nineties jazz"] .song-title');
  const shown = await page.$$eval('[aria-label="Songs of Nineties jazz"] .song-title', (els) => els.map((el) => el.textContent).sort());
  assert.deepEqual(shown, ['Blue Hour', 'Late Train']);
  const saved = (await server.api('/api/v2/smart-playlists')).body;
  assert.equal(saved.length, 1);
  assert.deepEqual(saved[0].rules.conditions, rules.conditions);
});
