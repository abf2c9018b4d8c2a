// The web session in a real browser: the access token is renewed before it runs out, so a
// signed-in person never meets the form again; when the session is gone for good, the next call
// brings the sign-in page over the view, and signing in returns to that same view; signing out
// ends the session for good, across a reload.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tracks = [
  { title: 'Short Lease', artist: 'Token Ring', album: 'Renewals', duration: 2, genre: 'Electro' },
  { title: 'Long Lease', artist: 'Token Ring', album: 'Renewals', duration: 2, genre: 'Electro' },
];

// Waits until the server refuses `token` (its lifetime is over): the event the waits below are
// about, looked for every tenth of a second, so that no fixed sleep decides it.
async function untilRefused(server, token, what) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const answer = await fetch(`${server.base}/api/v2/genres`, {
      headers: { authorization: `Bearer ${token}` },
    });
    await answer.arrayBuffer();
    if (answer.status === 401) return;
    assert.equal(answer.status, 200, `${what}: the server answered ${answer.status}`);
    if (Date.now() > deadline) throw new Error(`${what} was still accepted after a minute`);
    await sleep(100);
  }
}

webTest(
  'a session is renewed before expiry; a lapsed one asks to sign in and returns to the view',
  // Tokens of two seconds, the shortest the page renews ahead of time (it renews at three
  // quarters of a lifetime, and never sooner than a second after the last): a loaded machine has
  // half a second for the renewal's round trip, and a late one only makes the next call renew
  // (still without the form). The case waits out two lifetimes and up to one renewal.
  { tracks, env: { TARNWICK_ACCESS_TOKEN_TTL_SECS: '2' }, timeout: 120_000 },
  async ({ page, server }) => {
    // The access tokens the page sent, in order, and those the refreshes gave it.
    const sent = [];
    page.on('request', (r) => {
      const bearer = r.headers().authorization;
      if (bearer?.startsWith('Bearer ') && !sent.includes(bearer.slice(7))) sent.push(bearer.slice(7));
    });
    const renewed = [];
    let parsing = Promise.resolve();
    let renewal;
    const firstRenewal = new Promise((resolve) => {
      renewal = resolve;
    });
    page.on('response', (r) => {
      if (!r.url().endsWith('/api/v2/web/auth/refresh') || r.status() !== 200) return;
      parsing = parsing.then(async () => {
        renewed.push((await r.json()).access_token);
        renewal();
      });
    });
    // Resolves once the next renewal has been answered whole (its cookies set).
    let landed = () => {};
    page.on('requestfinished', (r) => {
      if (r.url().endsWith('/api/v2/web/auth/refresh') && r.response()?.status() === 200) landed();
    });
    const nextRenewal = () => new Promise((resolve) => {
      landed = resolve;
    });

    // A view's calls carry the token of the sign-in.
    const call = page.waitForRequest((r) => r.headers().authorization?.startsWith('Bearer '));
    await page.evaluate(() => {
      location.hash = '#/albums';
    });
    const first = (await call).headers().authorization.slice('Bearer '.length);

    // Past the first token's lifetime: the page renewed it on its own before it ran out.
    await firstRenewal;
    await untilRefused(server, first, 'the token of the sign-in');
    await page.evaluate(() => {
      location.hash = '#/artists';
    });
    await page.waitForSelector('.artist-name ::-p-text(Token Ring)');
    assert.equal(await page.$('input[type="password"]'), null, 'no sign-in form');
    await parsing;
    assert.ok(renewed.includes(sent[sent.length - 1]), 'the view was read with a renewed token');

    // The session goes (its cookies are gone, so it cannot be renewed) and the token it holds
    // runs out: the last one a refresh gave it (none can come after the cookies went). They go
    // right after a renewal has landed, so that none is under way to set them again.
    const cdp = await page.target().createCDPSession();
    await nextRenewal();
    await cdp.send('Network.clearBrowserCookies');
    await parsing;
    await untilRefused(server, renewed[renewed.length - 1], 'the last renewed token');
    await page.evaluate(() => {
      location.hash = '#/genres';
    });
    await page.waitForSelector('.signin-overlay ::-p-aria(Password)');
    assert.equal(await page.evaluate(() => location.hash), '#/genres');
    // The form knows who it was; only the password is asked again.
    const name = await page.waitForSelector('.signin-overlay ::-p-aria(User name)');
    assert.equal(await name.evaluate((el) => el.value), server.username);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'password');
    await page.keyboard.type(server.password);
    await (await page.waitForSelector('.signin-overlay ::-p-aria(Sign in)')).click();
    // The waiting call ran after the sign-in: the genre list is there, on the same route.
    await page.waitForSelector('.genre-card ::-p-text(Electro)');
    assert.equal(await page.$('.signin-overlay'), null);
    assert.equal(await page.evaluate(() => location.hash), '#/genres');

    // Signing out ends it, also for the next load of the page, and takes what the page kept for
    // the account (a share link it made) out of the browser's storage; device settings stay.
    await page.evaluate(() => {
      localStorage.setItem('tarnwick.share-links.someone', '{"s":"https://x/share/t"}');
      localStorage.setItem('tarnwick.volume', '0.5');
    });
    await (await page.waitForSelector('::-p-aria(Sign out)')).click();
    await page.waitForSelector('::-p-aria(Password)');
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('::-p-aria(Password)');
    assert.equal(await page.$('nav#nav'), null);
    const kept = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tarnwick.')));
    // The playback settings are the device's too (the harness sets them for every page).
    assert.deepEqual(kept.filter((k) => k !== 'tarnwick.playback').sort(), ['tarnwick.volume']);
  },
);

webTest(
  'a lost connection shows a banner, and the view comes back with it',
  { tracks, allowConsole: [/ERR_INTERNET_DISCONNECTED/] },
  async ({ page }) => {
    await page.setOfflineMode(true);
    await page.evaluate(() => {
      location.hash = '#/genres';
    });
    const banner = await page.waitForSelector('.offline-banner[role="alert"]');
    assert.match(await banner.evaluate((el) => el.textContent), /connection to the server was lost/);
    // The failed call says so in words on the page, not a blank view.
    await page.waitForSelector('[role="alert"] ::-p-text(could not be reached)');
    await page.setOfflineMode(false);
    await page.waitForFunction(() => !document.querySelector('.offline-banner'), { timeout: 20_000 });
    await page.waitForSelector('.genre-card ::-p-text(Electro)');
  },
);

webTest(
  'calls made while the page renews its token wait for the new one',
  // The server takes the renewal (and revokes the token it replaces) at once, but its answer is
  // held back from the page for a while: every call the page starts meanwhile must carry the
  // renewed token, not the one the server no longer accepts.
  { tracks, env: { TARNWICK_ACCESS_TOKEN_TTL_SECS: '3' }, timeout: 120_000 },
  async ({ page, server }) => {
    const refused = [];
    page.on('response', (r) => {
      if (r.status() === 401) refused.push(`${r.request().method()} ${r.url()}`);
    });
    const cdp = await page.target().createCDPSession();
    let held = () => {};
    const renewalHeld = new Promise((resolve) => {
      held = resolve;
    });
    cdp.on('Fetch.requestPaused', (paused) => held(paused));
    await cdp.send('Fetch.enable', {
      patterns: [{ urlPattern: '*/api/v2/web/auth/refresh', requestStage: 'Response' }],
    });
    // The page renews on its own before the token runs out; the server has answered by now.
    const paused = await renewalHeld;
    assert.equal(paused.responseStatusCode, 200);
    await page.evaluate(() => {
      location.hash = '#/songs';
    });
    await sleep(1000);
    await cdp.send('Fetch.continueRequest', { requestId: paused.requestId });
    await cdp.send('Fetch.disable');
    await page.waitForSelector('::-p-text(Short Lease)');
    assert.deepEqual(refused, [], 'no call was refused');
  },
);
