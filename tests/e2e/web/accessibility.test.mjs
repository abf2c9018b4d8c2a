// The main pages against axe-core's rules, at a desktop and a phone width, in the light and the
// dark theme: no violation on any. axe is evaluated in the page through the browser's protocol,
// which the page's CSP does not govern, so the page runs under its real policy.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { webTest } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../../web/package.json'));
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const tracks = [
  { title: 'Plain Words', artist: 'Contrast Ratio', album: 'Landmarks', duration: 2, genre: 'Folk', year: 2024 },
  { title: 'Named Controls', artist: 'Contrast Ratio', album: 'Landmarks', duration: 2, genre: 'Folk', year: 2024 },
  { title: 'Focus Order', artist: 'Tab Stop', album: 'Headings', duration: 2, genre: 'Jazz', year: 2025 },
];

// Each view, and what shows that it has drawn its content.
const views = [
  ['#/albums', '.album-title'],
  ['#/artists', '.artist-name'],
  ['#/songs', '.vlist .song-row:not(.placeholder)'],
  ['#/genres', 'main h1'],
  ['#/playlists', 'main h1'],
  ['#/account', 'main h1'],
];

async function violations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help} — ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')}`);
  });
}

for (const theme of ['light', 'dark']) {
  webTest(`the main pages have no axe-core violation at 1280 and 360 px, ${theme} theme`, { tracks, timeout: 240_000 }, async ({ t, page, server }) => {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
    const found = [];
    for (const width of [1280, 360]) {
      await page.setViewport({ width, height: width > 600 ? 900 : 740 });
      for (const [hash, drawn] of views) {
        await page.evaluate((h) => {
          location.hash = h;
        }, hash);
        await page.waitForSelector(drawn);
        // The view's loads settled (no "Loading…" left) before it is judged.
        await page.waitForFunction(() => !document.querySelector('main')?.textContent.includes('Loading…'));
        for (const v of await violations(page)) found.push(`${width} px ${hash}: ${v}`);
      }
    }
    // The sign-in page, signed out.
    await page.setViewport({ width: 360, height: 740 });
    await page.evaluate(async () => {
      await fetch('api/v2/web/auth/logout', { method: 'POST', headers: { 'x-tarnwick-csrf': decodeURIComponent(document.cookie.match(/tarnwick-csrf=([^;]*)/)?.[1] ?? '') } });
    });
    await page.goto(`${server.base}/`, { waitUntil: 'load' });
    await page.waitForSelector('form input[name="username"]');
    for (const v of await violations(page)) found.push(`360 px sign-in: ${v}`);
    t.diagnostic(`${found.length} violations`);
    assert.deepEqual(found, []);
  });
}
