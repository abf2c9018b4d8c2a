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

webTest(
  'a session is renewed before expiry; a lapsed one asks to sign in and returns to the view',
  { tracks, env: { TARNWICK_ACCESS_TOKEN_TTL_SECS: '6' }, timeout: 120_000 },
  async ({ page, server }) => {
    let refreshes = 0;
    page.on('response', (r) => {
      if (r.url().endsWith('/api/v2/web/auth/refresh') && r.status() === 200) refreshes += 1;
    });

    // Past the access token's lifetime: the page renewed it on its own.
    await sleep(9000);
    assert.ok(refreshes >= 1, 'the token was refreshed before it ran out');
    await page.evaluate(() => {
      location.hash = '#/artists';
    });
    await page.waitForSelector('.artist-name ::-p-text(Token Ring)');
    assert.equal(await page.$('input[type="password"]'), null, 'no sign-in form');

    // The session goes (its cookies are gone, so it cannot be renewed) and the token runs out.
    const cdp = await page.target().createCDPSession();
    await cdp.send('Network.clearBrowserCookies');
    await sleep(7000);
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

    // Signing out ends it, also for the next load of the page.
    await (await page.waitForSelector('::-p-aria(Sign out)')).click();
    await page.waitForSelector('::-p-aria(Password)');
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('::-p-aria(Password)');
    assert.equal(await page.$('nav#nav'), null);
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
