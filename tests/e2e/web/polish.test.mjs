// The small things a person meets on every page, each in a browser: a rating is one radio group
// the arrow keys move through; buttons keep their visible words in their accessible names; a
// link skips to the player; the share dialog goes with Back; the account page asks for no
// provider link when the server has no provider; month labels read as months; the update
// check's question stays a strip on a phone; "Podcasts are turned off" names the setting to an
// administrator and only to one.
import assert from 'node:assert/strict';
import { signIn, webTest } from './harness.mjs';

const tracks = [
  { title: 'Low Tide', artist: 'Harbour', album: 'Shoreline', track: 1, duration: 4 },
  { title: 'High Water', artist: 'Harbour', album: 'Shoreline', track: 2, duration: 4 },
];

async function albumId(server) {
  return (await server.api('/api/v2/albums?limit=5')).body[0].id;
}

async function go(page, hash) {
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
}

// The radio that holds the group's one Tab stop, and the group's state.
function ratingState(page, group) {
  return page.$eval(group, (el) => ({
    label: el.getAttribute('aria-label'),
    stops: [...el.querySelectorAll('[role="radio"]')].filter((r) => r.tabIndex === 0).map((r) => r.getAttribute('aria-label')),
    checked: [...el.querySelectorAll('[role="radio"][aria-checked="true"]')].map((r) => r.getAttribute('aria-label')),
    focused: el.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null,
  }));
}

webTest('a rating is one radio group with one Tab stop, and the arrow keys move and set it', { tracks }, async ({ page, server }) => {
  const id = await albumId(server);
  await go(page, `#/album/${id}`);
  const group = '[role="radiogroup"][aria-label^="Rating of Shoreline"]';
  await page.waitForSelector(group);
  assert.deepEqual(await ratingState(page, group), { label: 'Rating of Shoreline: none', stops: ['Rate 1 of 5'], checked: [], focused: null });
  await page.$eval(`${group} [tabindex="0"]`, (el) => el.focus());
  // Each key: the rating it gives, which is then checked, focused and the group's one Tab stop.
  const keys = [
    ['ArrowRight', 1],
    ['ArrowRight', 2],
    ['ArrowUp', 3],
    ['ArrowLeft', 2],
    ['End', 5],
    ['ArrowRight', 5],
    ['Home', 1],
    ['ArrowDown', 1],
  ];
  for (const [key, rating] of keys) {
    await page.keyboard.press(key);
    await page.waitForFunction((g, n) => document.querySelector(g)?.getAttribute('aria-label') === `Rating of Shoreline: ${n} of 5`, {}, group, rating);
    const name = `Rate ${rating} of 5`;
    assert.deepEqual(await ratingState(page, group), { label: `Rating of Shoreline: ${rating} of 5`, stops: [name], checked: [name], focused: name }, key);
  }
  // The last one is what the server keeps.
  await page.keyboard.press('ArrowRight');
  const stored = async () => (await server.api(`/api/v2/albums/${id}`)).body.user_rating;
  for (let i = 0; i < 100 && (await stored()) !== 2; i++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(await stored(), 2);
});

// Quick choices land in the order they were made: the first rating's request is held back on its
// way while two more are chosen, as a loaded server or another connection can delay it. Sent at
// once, the later ones landed first and the held one, landing last, was what the server kept.
webTest('quick ratings reach the server in the order they were chosen', { tracks }, async ({ page, server }) => {
  const id = await albumId(server);
  const held = [];
  const sent = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.method() === 'PUT' && request.url().includes('/api/v2/ratings/')) {
      sent.push(JSON.parse(request.postData()).rating);
      if (sent.length === 1) {
        held.push(request);
        return;
      }
    }
    request.continue();
  });
  await go(page, `#/album/${id}`);
  const group = '[role="radiogroup"][aria-label^="Rating of Shoreline"]';
  await page.waitForSelector(group);
  await page.$eval(`${group} [tabindex="0"]`, (el) => el.focus());
  for (const key of ['End', 'ArrowLeft', 'ArrowLeft']) await page.keyboard.press(key);
  await page.waitForFunction((g) => document.querySelector(g)?.getAttribute('aria-label') === 'Rating of Shoreline: 3 of 5', {}, group);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(sent, [5], 'nothing else is sent while the first choice is on its way');
  held[0].continue();
  const stored = async () => (await server.api(`/api/v2/albums/${id}`)).body.user_rating;
  for (let i = 0; i < 100 && (sent.length < 2 || (await stored()) !== 3); i++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(sent, [5, 3], 'the newest choice follows, and only it');
  assert.equal(await stored(), 3);
  // What the sync feed tells of the earlier choice does not take the page back to it.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await page.$eval(group, (el) => el.getAttribute('aria-label')), 'Rating of Shoreline: 3 of 5');
});

webTest('buttons that show words keep them in their accessible names', { tracks }, async ({ page, server }) => {
  await go(page, `#/album/${await albumId(server)}`);
  await page.waitForSelector('::-p-aria(Add to queue: Shoreline)');
  // The words a button shows: its text outside what is hidden from the accessibility tree (an
  // icon's glyph, a rating's stars).
  const named = await page.$$eval('button[aria-label]', (buttons) => {
    const shown = (node) =>
      node.nodeType === Node.TEXT_NODE ? node.textContent : node.getAttribute?.('aria-hidden') === 'true' ? '' : [...node.childNodes].map(shown).join('');
    return buttons
      .filter((b) => b.offsetParent !== null)
      .map((b) => ({ shown: shown(b).trim().replace(/\s+/g, ' '), name: b.getAttribute('aria-label') }))
      .filter((b) => b.shown !== '');
  });
  assert.ok(named.some((b) => b.shown === 'Add to queue'), JSON.stringify(named));
  const hidden = named.filter((b) => !b.name.toLowerCase().includes(b.shown.toLowerCase()));
  assert.deepEqual(hidden, [], 'a visible word missing from the name a voice user would say');
});

webTest('the skip link takes the keyboard to the player', { tracks }, async ({ page }) => {
  // A fresh load, so that the keyboard starts at the top of the page.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('nav#nav li a');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip to content');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip to the player');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.matches('footer.player-slot'));
  assert.ok(await page.evaluate(() => document.activeElement.querySelector('[aria-label="Playback"]') !== null), 'the player is in what took the focus');
});

webTest('the share dialog closes on Back, and the view Back leads to shows without it', { tracks }, async ({ page, server }) => {
  await go(page, '#/albums');
  await page.waitForSelector('::-p-aria(Shoreline)');
  await go(page, `#/album/${await albumId(server)}`);
  const share = await page.waitForSelector('::-p-aria(Share Shoreline)');
  await share.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await share.click();
  await page.waitForSelector('dialog[open] ::-p-aria(Description)');
  await page.goBack();
  await page.waitForFunction(() => location.hash === '#/albums');
  await page.waitForFunction(() => !document.querySelector('dialog[open]'));
});

webTest('the account page asks for no provider link when the server has no provider', { tracks }, async ({ page }) => {
  const asked = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/api/v2/')) asked.push(path);
  });
  const methods = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v2/web/auth/methods');
  await go(page, '#/account');
  await page.waitForSelector('::-p-aria([name="My account"][role="heading"])');
  assert.equal((await (await methods).json()).oidc, null);
  await page.waitForNetworkIdle({ idleTime: 500 });
  assert.ok(asked.includes('/api/v2/web/auth/methods'), asked.join(' '));
  assert.ok(!asked.includes('/api/v2/account/oidc'), asked.join(' '));
  assert.equal(await page.$('#acc-provider'), null, 'no provider section');
});

webTest('the statistics name their months with the year, never as a day', { tracks }, async ({ page, server }) => {
  const songs = (await server.api('/api/v2/songs?limit=5')).body;
  const now = Date.now();
  const day = 86_400_000;
  for (const at of [now - 70 * day, now - 40 * day, now - day]) {
    const answer = await server.api('/api/v2/scrobbles', { method: 'POST', body: JSON.stringify({ track_id: songs[0].id, submission: true, played_at: at }) });
    assert.ok(answer.status < 300, `play stored (${answer.status})`);
  }
  await go(page, '#/stats');
  await page.waitForSelector('.stat-totals');
  await page.select('.page-head select', 'all');
  await page.waitForFunction(() => document.querySelector('.chart figcaption')?.textContent === 'Plays per month');
  const offset = await page.evaluate(() => -new Date().getTimezoneOffset());
  const months = (await server.api(`/api/v2/stats?period=all&utc_offset_minutes=${offset}&limit=10`)).body.timeline.map((b) => b.label);
  const shown = await page.$$eval('.chart-svg text.chart-label[text-anchor="middle"]', (els) => els.map((el) => el.textContent));
  assert.ok(shown.length > 0);
  const expected = await page.evaluate(
    (labels) =>
      labels.map((label) => {
        const [y, m] = label.split('-').map(Number);
        return new Intl.DateTimeFormat('en', { month: 'short', year: 'numeric' }).format(new Date(y, m - 1, 1));
      }),
    months,
  );
  for (const label of shown) {
    assert.match(label, /^[A-Z][a-z]{2} \d{4}$/, 'a month and its full year ("Dec 2026"), not "Dec 26"');
    assert.ok(expected.includes(label), `${label} is one of ${expected.join(', ')}`);
  }
});

webTest(
  'the update check’s question stays a strip above the view on a phone',
  { tracks, viewport: { width: 360, height: 640 }, env: { TARNWICK_UPDATE_CHECK: 'ask', TARNWICK_UPDATE_URL: 'http://127.0.0.1:9/release.json' } },
  async ({ page }) => {
    const card = await page.waitForSelector('[role="region"][aria-label="Update check"]');
    const measure = await card.evaluate((el) => ({
      height: el.getBoundingClientRect().height,
      view: window.innerHeight,
      width: el.getBoundingClientRect().width,
      buttons: [...el.querySelectorAll('.actions .button')].map((b) => {
        const box = b.getBoundingClientRect();
        return [box.top, box.bottom];
      }),
    }));
    assert.ok(measure.width <= 360, JSON.stringify(measure));
    assert.ok(measure.height < measure.view / 2, `the card takes ${measure.height} of ${measure.view} px`);
    assert.equal(measure.buttons.length, 3);
    // One row: every button's top above every button's bottom.
    const lowestTop = Math.max(...measure.buttons.map(([top]) => top));
    const highestBottom = Math.min(...measure.buttons.map(([, bottom]) => bottom));
    assert.ok(lowestTop < highestBottom, `its buttons in one row: ${JSON.stringify(measure.buttons)}`);
  },
);

webTest('with podcasts off, an administrator is told the setting that turns them on, and a member is not', { tracks }, async ({ page, server, browser }) => {
  await go(page, '#/podcasts');
  const said = await page.waitForSelector('::-p-text(Podcasts are turned off on this server.)');
  assert.match(await said.evaluate((el) => el.textContent), /An administrator turns them on with the setting TARNWICK_PODCASTS=true\./);

  const made = await server.api('/api/v2/admin/users', { method: 'POST', body: JSON.stringify({ username: 'member', role: 'user', web_password: 'correct horse member 1' }) });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  // Its own profile, closed with the case's browser.
  const context = await browser.createBrowserContext();
  const other = await context.newPage();
  await signIn(other, { ...server, username: 'member', password: 'correct horse member 1' });
  await go(other, '#/podcasts');
  const told = await other.waitForSelector('::-p-text(Podcasts are turned off on this server.)');
  assert.doesNotMatch(await told.evaluate((el) => el.textContent), /TARNWICK_PODCASTS/);
});
