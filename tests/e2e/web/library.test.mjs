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

webTest('the songs list scrolled at 2,400 px/s shows placeholder rows in few frames, with its length from the first page', { tracks: 10_000, keptCatalogue: true, timeout: 840_000 }, async ({ t, page }) => {
  // The list's length comes with its first page: no single-row probes find it.
  const probes = [];
  page.on('request', (r) => {
    if (/\/api\/v2\/songs\?.*limit=1(&|$)/.test(r.url())) probes.push(r.url());
  });
  await page.evaluate(() => {
    location.hash = '#/songs';
  });
  await page.waitForFunction(() => /^10[,.\u00a0\u202f]?000 songs$/.test(document.querySelector('.page .hint[role="status"]')?.textContent ?? ''), {
    timeout: 60_000,
  });
  await page.waitForSelector('.vlist button[aria-label="Play Song 00001"]');
  assert.deepEqual(probes, [], 'no probe for the length');

  // Scrolled by script at 2,400 px a second for eight seconds (about 320 rows of 60 px, past a
  // page and a half of 200 rows); each frame looks for a placeholder row inside the viewport.
  const measured = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const speed = 2400;
        let frames = 0;
        let blank = 0;
        let last = performance.now();
        const end = last + 8000;
        const step = (now) => {
          window.scrollBy(0, (speed * (now - last)) / 1000);
          last = now;
          frames += 1;
          const shown = [...document.querySelectorAll('.vlist .placeholder')].some((row) => {
            const box = row.getBoundingClientRect();
            return box.bottom > 0 && box.top < window.innerHeight;
          });
          if (shown) blank += 1;
          if (now < end) requestAnimationFrame(step);
          else resolve({ frames, blank });
        };
        requestAnimationFrame(step);
      }),
  );
  const share = measured.blank / measured.frames;
  t.diagnostic(`placeholders in ${measured.blank} of ${measured.frames} frames (${(share * 100).toFixed(1)} %) at 2,400 px/s`);
  assert.ok(measured.frames > 50, `frames were drawn (${measured.frames})`);
  // A loaded machine can starve a fetch for a moment; without look-ahead the share was near 40 %.
  assert.ok(share < 0.2, `placeholders in ${(share * 100).toFixed(1)} % of frames`);
});
