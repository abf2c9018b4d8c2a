// Two tabs of one browser share one web session: the refresh cookie is the browser's, and each
// refresh revokes the access token it replaces, so tabs renewing on their own would each revoke
// the other's. Used in turn across several token lifetimes, neither tab ever meets a 401.
import assert from 'node:assert/strict';
import { openPage, webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tracks = [
  { title: 'Left Tab', artist: 'Shared Lease', album: 'Two Windows', duration: 2, genre: 'Ambient' },
  { title: 'Right Tab', artist: 'Shared Lease', album: 'Two Windows', duration: 2, genre: 'Ambient' },
];

webTest(
  'two tabs used in turn across several token lifetimes meet no 401',
  // Tokens of three seconds: twenty seconds of use span six lifetimes and as many renewals.
  { tracks, env: { TARNWICK_ACCESS_TOKEN_TTL_SECS: '3' }, timeout: 180_000 },
  async ({ t, browser, page, server }) => {
    const refused = [];
    let renewals = 0;
    const watch = (tab, name) => {
      tab.on('response', (r) => {
        if (r.status() === 401) refused.push(`${name} ${r.request().method()} ${r.url()}`);
        if (r.url().endsWith('/api/v2/web/auth/refresh') && r.status() === 200) renewals += 1;
      });
    };
    watch(page, 'first');
    const second = await openPage(t, browser);
    watch(second, 'second');
    // The second tab opens signed in: it takes the first tab's session rather than spending the
    // cookie (which would revoke the first tab's token).
    await second.goto(`${server.base}/#/albums`, { waitUntil: 'load' });
    await second.waitForSelector('nav#nav li a');
    await second.waitForSelector('::-p-text(Two Windows)');

    const views = ['#/albums', '#/artists', '#/songs', '#/genres'];
    const until = Date.now() + 20_000;
    for (let turn = 0; Date.now() < until; turn++) {
      const tab = turn % 2 === 0 ? page : second;
      await tab.bringToFront();
      await tab.evaluate((hash) => {
        location.hash = hash;
      }, views[turn % views.length]);
      await tab.waitForFunction(() => document.querySelector('main h1')?.textContent);
      await sleep(700);
    }
    t.diagnostic(`${renewals} renewals in 20 s of tokens of 3 s, two tabs`);
    assert.deepEqual(refused, [], 'no tab was refused');
    assert.ok(renewals >= 2, `the session was renewed (${renewals} times)`);
    // One renewal a lifetime for both tabs, not one each.
    assert.ok(renewals <= 10, `the tabs renew the one session together (${renewals} renewals)`);
  },
);
