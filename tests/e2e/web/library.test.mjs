// The library in a real browser: search as you type finds a song by a word of its title, its
// star reaches the server and the favourites page lists it; and the songs list of a library of
// 10,000 tracks scrolls to its end with only a few hundred rows in the page at any time.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tracks = [
  { title: 'Harbour Lights', artist: 'Quay Band', album: 'Coastline', duration: 2 },
  { title: 'Copper Kettle', artist: 'Quay Band', album: 'Coastline', duration: 2 },
  { title: 'Salt Road', artist: 'Inland Trio', album: 'Plains', duration: 2 },
  { title: 'Kettle Drum Parade', artist: 'Inland Trio', album: 'Plains', duration: 2 },
];

async function titlesIn(page, listLabel) {
  return page.$$eval(`[role="list"][aria-label="${listLabel}"] .song-title`, (els) => els.map((el) => el.textContent));
}

// Until the list shows exactly these titles, in any order.
async function waitForTitles(page, listLabel, titles) {
  await page.waitForFunction(
    (label, wanted) => {
      const shown = [...document.querySelectorAll(`[role="list"][aria-label="${label}"] .song-title`)].map((el) => el.textContent).sort();
      return JSON.stringify(shown) === JSON.stringify([...wanted].sort());
    },
    {},
    listLabel,
    titles,
  );
}

webTest('search finds a song by a word of its title; starred, it is on the favourites page', { tracks }, async ({ page, server }) => {
  const box = await page.waitForSelector('::-p-aria(Search the library)');
  // Typed a letter at a time, as a person does: only the last query's answer is shown.
  // While a query is answered the page keeps showing the answer before it, which may hold the
  // same song among others: wait for the last query's list itself.
  await box.type('copp', { delay: 40 });
  await waitForTitles(page, 'Songs found', ['Copper Kettle']);
  assert.deepEqual(await titlesIn(page, 'Songs found'), ['Copper Kettle']);
  assert.match(await page.evaluate(() => location.hash), /^#\/search\?q=copp$/);

  await box.click({ clickCount: 3 });
  await box.type('kettle', { delay: 30 });
  await waitForTitles(page, 'Songs found', ['Copper Kettle', 'Kettle Drum Parade']);
  assert.deepEqual((await titlesIn(page, 'Songs found')).sort(), ['Copper Kettle', 'Kettle Drum Parade']);

  const star = await page.waitForSelector('::-p-aria(Star Copper Kettle)');
  await star.click();
  await page.waitForSelector('[aria-label="Star Copper Kettle"][aria-pressed="true"]');
  const id = (await server.api('/api/v2/search?q=copper')).body.songs[0].id;
  for (let i = 0; ; i++) {
    if (server.sql(`SELECT COUNT(*) FROM user_star WHERE entity_type='track' AND entity_id='${id}'`) === '1') break;
    assert.ok(i < 50, 'the star reached the server');
    await sleep(100);
  }

  await (await page.waitForSelector('nav ::-p-aria(Favourites)')).click();
  await page.waitForSelector('::-p-aria([name="Favourites"][role="heading"])');
  await page.waitForSelector('[aria-label="Starred songs"] .song-title');
  assert.deepEqual(await titlesIn(page, 'Starred songs'), ['Copper Kettle']);
  await page.waitForSelector('[aria-label="Star Copper Kettle"][aria-pressed="true"]');
});

webTest('the songs list of 10,000 tracks scrolls to its end with few rows in the page', { tracks: 10_000, keptCatalogue: true, timeout: 840_000 }, async ({ page }) => {
  // The most row elements the page ever held, sampled on every change of the page.
  await page.evaluate(() => {
    window.__mostRows = 0;
    const count = () => {
      window.__mostRows = Math.max(window.__mostRows, document.querySelectorAll('.song-row, [role="listitem"]').length);
    };
    new MutationObserver(count).observe(document.body, { childList: true, subtree: true });
  });
  await page.evaluate(() => {
    location.hash = '#/songs';
  });
  await page.waitForFunction(() => /^10[,.\u00a0\u202f]?000 songs$/.test(document.querySelector('.page .hint[role="status"]')?.textContent ?? ''), {
    timeout: 60_000,
  });
  // The rows are found by their play buttons' labels as attributes, not by the names the
  // accessibility tree gives them (what this case checks is which rows the page holds, and a
  // query of that tree walks all of them): the names are the other cases' business.
  const playButton = (title) => `.vlist button[aria-label="Play ${title}"]`;
  await page.waitForSelector(playButton('Song 00001'));

  const listTop = () => page.evaluate(() => document.querySelector('.vlist').getBoundingClientRect().top + window.scrollY);
  const rowHeight = await page.evaluate(() => document.querySelector('.vlist .song-row').getBoundingClientRect().height);
  assert.ok(rowHeight > 20, 'rows have a height');
  const top = await listTop();

  // Through the list in big steps, as a dragged scroll bar does; each stop shows its own rows.
  for (const row of [1500, 3333, 5000, 7777, 9000]) {
    await page.evaluate((y) => window.scrollTo(0, y), top + row * rowHeight);
    const title = `Song ${String(row + 1).padStart(5, '0')}`;
    await page.waitForSelector(playButton(title), { timeout: 20_000 });
  }
  // And to the end.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForSelector(playButton('Song 10000'), { timeout: 20_000 });
  await page.waitForSelector('::-p-text(End of the list)');

  const most = await page.evaluate(() => window.__mostRows);
  assert.ok(most > 10, `rows were drawn (${most})`);
  assert.ok(most < 300, `at most a few hundred rows at a time, not ${most}`);
});
