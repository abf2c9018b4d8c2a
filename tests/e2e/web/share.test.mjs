// Shares in a real browser: a signed-in person shares an album from its page and copies the
// link; a browser without any session opens it, sees the tracks and plays the first through the
// share's own media routes; an unknown token or a malformed link shows a readable "not found"
// page, never JSON.
import assert from 'node:assert/strict';
import { launchBrowser, openPage, webTest } from './harness.mjs';

const tracks = [
  { title: 'Open Door', artist: 'Lending Library', album: 'Borrowed Time', duration: 8 },
  { title: 'Return Slip', artist: 'Lending Library', album: 'Borrowed Time', duration: 8 },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

webTest('an album shared from its page plays in a browser that never signed in', { tracks, timeout: 240_000 }, async ({ t, page, server }) => {
  const albumId = (await server.api('/api/v2/albums?limit=5')).body[0].id;
  await page.evaluate((id) => {
    location.hash = `#/album/${id}`;
  }, albumId);
  await (await page.waitForSelector('::-p-aria(Share Borrowed Time)')).click();
  const description = await page.waitForSelector('dialog ::-p-aria(Description)');
  await description.click({ clickCount: 3 });
  await description.type('For the reading group');
  await (await page.waitForSelector('dialog ::-p-aria(Create link)')).click();
  const linkInput = await page.waitForSelector('dialog ::-p-aria(Share link)');
  const link = await linkInput.evaluate((el) => el.value);
  assert.match(link, new RegExp(`^${server.base}/share/[^/]+$`), 'an absolute link to the share page');
  await page.waitForSelector('dialog ::-p-aria(Copy link)');
  assert.equal(server.sql('SELECT COUNT(*) FROM share'), '1');
  assert.equal(server.sql('SELECT COUNT(*) FROM share_track'), '2');

  // Someone else, in another browser: no cookie, no token.
  const visitor = await launchBrowser();
  t.after(() => visitor.close());
  const guest = await openPage(t, visitor);
  const answer = await guest.goto(link, { waitUntil: 'load' });
  assert.equal(answer.status(), 200);
  await guest.waitForSelector('::-p-aria([name="For the reading group"][role="heading"])');
  const rows = await guest.$$eval('[aria-label="Shared tracks"] .song-title', (els) => els.map((el) => el.textContent));
  assert.deepEqual(rows, ['Open Door', 'Return Slip']);
  assert.equal(server.sql('SELECT visit_count FROM share'), '1', 'the page load counted one visit');

  await (await guest.waitForSelector('::-p-aria(Play Open Door)')).click();
  let state;
  for (let i = 0; ; i++) {
    state = await guest.evaluate(() => {
      const audio = document.querySelector('audio');
      return audio ? { time: audio.currentTime, paused: audio.paused, src: audio.currentSrc } : null;
    });
    if (state && state.time > 0.5 && !state.paused) break;
    assert.ok(i < 100, `the first track plays (${JSON.stringify(state)})`);
    await sleep(200);
  }
  assert.match(state.src, /\/share\/[^/]+\/tracks\/[0-9a-f-]+\/stream\?visit=/, 'through the share media route');
  const cookies = await guest.cookies();
  assert.deepEqual(cookies.map((c) => c.name), [], 'the visitor holds no session');
});

// An unknown token, and links cut short or run on past the token, which no share route takes.
const missingLinks = [
  '/share/tw_this-link-was-never-made',
  '/share/',
  '/share/tw_abc/extra',
  '/share/tw_abc/',
];

webTest('unknown and malformed share links show the not-found page', { tracks, signIn: false }, async ({ page, server }) => {
  for (const path of missingLinks) {
    const answer = await page.goto(`${server.base}${path}`, { waitUntil: 'load' });
    assert.equal(answer.status(), 404, path);
    assert.match(answer.headers()['content-type'], /^text\/html/, path);
    await page.waitForSelector('::-p-aria([name="Share not found"][role="heading"])');
    const text = await page.evaluate(() => document.body.innerText);
    assert.ok(!text.includes('"code"'), `no JSON on the page of ${path}`);
    assert.match(text, /expired|removed/, path);
  }
  // The API's refusal stays for what is not a page load.
  const json = await fetch(`${server.base}/share/tw_abc/extra`, { headers: { accept: 'application/json' } });
  assert.equal(json.status, 404);
  assert.match(json.headers.get('content-type') ?? '', /json/);
});
