// Libraries run from the browser: an administrator creates one on a folder of the server and
// watches its first scan to the end on the page, fed by the scan's event stream.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeLibrary, webTest } from './harness.mjs';

// Enough files that the scan runs for a while: the page must show it under way, then done.
const generated = 1500;

webTest('an administrator creates a library and watches its scan reach completed live', { tracks: 2 }, async ({ t, server, page }) => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'tw-web-newlib-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  makeLibrary(folder, generated);

  await page.goto(`${server.base}/#/library-admin`);
  const form = await page.waitForSelector('form[aria-label="New library"]');
  await (await form.waitForSelector('::-p-aria(Name)')).type('Second shelf');
  await (await form.waitForSelector('::-p-aria(Folder on the server)')).type(folder);
  await (await form.$('select')).select('shared');

  // Every state the status line shows from now on, with the files-seen figure beside it.
  await page.evaluate(() => {
    const seen = [];
    window.__scanStates = seen;
    const note = () => {
      const status = document.querySelector('.la-scan .la-status');
      const figures = [...document.querySelectorAll('.la-scan dl > div')].map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent]);
      const files = figures.find(([label]) => label === 'Files seen')?.[1] ?? '';
      const entry = `${status?.dataset.status ?? ''}:${files}`;
      if (status && seen[seen.length - 1] !== entry) seen.push(entry);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await (await form.waitForSelector('::-p-aria(Create the library)')).click();

  // The page moves to the new library's scans and the status line ends at "completed".
  await page.waitForSelector('.la-scan .la-status[data-status="completed"]', { timeout: 240_000 });
  const states = await page.evaluate(() => window.__scanStates);
  const last = states[states.length - 1];
  assert.equal(last, `completed:${generated.toLocaleString('en-US')}`, states.join(' → '));
  // Live: the page showed the scan before it ended, and more than one count on the way.
  assert.ok(states.some((s) => !s.startsWith('completed:')), `only the end was shown: ${states.join(' → ')}`);
  assert.ok(
    states.some((s) => !s.startsWith('completed:') && s.split(':')[1] !== '0'),
    `no count was shown while the scan ran: ${states.join(' → ')}`,
  );
  t.diagnostic(`shown: ${states.join(' → ')}`);
  const added = await page.$eval('.la-scan dl', (dl) =>
    [...dl.querySelectorAll('div')].find((d) => d.querySelector('dt').textContent === 'Added').querySelector('dd').textContent);
  assert.equal(added, generated.toLocaleString('en-US'));

  // The library is the server's, with its visibility as chosen and every file indexed.
  const libraries = (await server.api('/api/v2/libraries')).body;
  const made = libraries.find((l) => l.name === 'Second shelf');
  assert.ok(made, JSON.stringify(libraries));
  assert.equal(made.visibility, 'shared');
  assert.equal(server.sql(`SELECT COUNT(*) FROM track WHERE library_id = '${made.id}'`), String(generated));
  assert.match(page.url(), new RegExp(`#/library-admin/${made.id}/scans`));
});
