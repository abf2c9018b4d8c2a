// Libraries run from the browser: an administrator creates one on a folder of the server and
// watches its first scan to the end on the page, fed by the scan's event stream.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeLibrary, signIn, webTest } from './harness.mjs';

// Enough files that the scan runs for a while: the page must show it under way, then done.
const generated = 3000;

webTest('an administrator creates a library and watches its scan reach completed live', { tracks: 2 }, async ({ t, server, page }) => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'tw-web-newlib-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  makeLibrary(folder, generated);

  await page.goto(`${server.base}/#/library-admin`);
  const form = await page.waitForSelector('form[aria-label="New library"]');
  await (await form.waitForSelector('::-p-aria(Name)')).type('Second shelf');
  await (await form.waitForSelector('::-p-aria(Folder on the server)')).type(folder);
  await (await form.$('select')).select('shared');
  // Every scan stream the page opens: one stream from "running" to "completed" means the
  // progress on it was taken. A page that read only the snapshot each stream opens with would
  // have to open another after the scan ended to learn of the end.
  const streams = [];
  page.on('request', (request) => {
    if (/\/api\/v2\/scans\/[^/]+\/events$/.test(new URL(request.url()).pathname)) streams.push(request.url());
  });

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
  // The end came on the stream that showed the scan running: the page took the stream's
  // progress. (How many counts it drew on the way is up to how the records arrive: a busy
  // browser reads the stream's records in one piece and draws only the last.)
  assert.equal(streams.length, 1, `scan streams opened: ${streams.join(', ')}; shown: ${states.join(' → ')}`);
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

// Drags one element onto another as a person's mouse would, through the page's own drag events.
async function dragOnto(page, source, target) {
  await page.evaluate((from, to) => {
    const data = new DataTransfer();
    const fire = (element, type) => element.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    fire(from, 'dragstart');
    return new Promise((resolve) => requestAnimationFrame(() => {
      fire(to, 'dragenter');
      fire(to, 'dragover');
      requestAnimationFrame(() => {
        fire(to, 'drop');
        fire(from, 'dragend');
        resolve();
      });
    }));
  }, source, target);
}

webTest('folders are made, moved by dragging, filled in bulk and deleted back to unfiled', { tracks: 12 }, async ({ server, page }) => {
  const library = (await server.api('/api/v2/libraries')).body[0];
  const folders = async () => (await server.api(`/api/v2/libraries/${library.id}/folders`)).body;
  // Tall enough that the player bar along the bottom covers none of the controls used.
  await page.setViewport({ width: 1280, height: 1400 });
  await page.goto(`${server.base}/#/library-admin/${library.id}/folders`);

  const create = async (name) => {
    const form = await page.waitForSelector('form[aria-label="New folder"]');
    await (await form.$('input')).type(name);
    await (await form.waitForSelector('::-p-aria(Create)')).click();
    await page.waitForSelector(`li[data-folder="${name}"]`);
  };
  await create('Evening');
  await create('Quiet');

  // "Quiet" dragged onto "Evening" goes inside it.
  await dragOnto(page, await page.$('li[data-folder="Quiet"]'), await page.$('li[data-folder="Evening"]'));
  await page.waitForFunction(() => document.querySelector('li[data-folder="Quiet"]')?.getAttribute('aria-level') === '2');
  let tree = await folders();
  const evening = tree.folders.find((f) => f.name === 'Evening');
  const quiet = tree.folders.find((f) => f.name === 'Quiet');
  assert.equal(quiet.parent_id, evening.id);

  // Five unfiled tracks chosen and filed into "Quiet" at once, once the list of them is there.
  await page.waitForFunction(() => document.querySelectorAll('.la-tracks input[type="checkbox"]').length >= 12);
  const boxes = await page.$$('.la-tracks input[type="checkbox"]');
  assert.equal(boxes.length, 12);
  for (const box of boxes.slice(0, 5)) await box.click();
  const place = await page.waitForSelector('form[aria-label="File the chosen tracks"]');
  await (await place.$('select')).select(quiet.id);
  await (await place.waitForSelector('::-p-aria(File them)')).click();
  await page.waitForFunction(() => document.querySelectorAll('.la-tracks input[type="checkbox"]').length === 7);
  tree = await folders();
  assert.equal(tree.folders.find((f) => f.id === quiet.id).track_count, 5);
  assert.equal(tree.unfiled_track_count, 7);

  // "Evening" deleted, with "Quiet" under it: the five tracks are unfiled again.
  await (await page.waitForSelector('li[data-folder="Evening"] > .button')).click();
  await (await page.waitForSelector('li[data-folder="Evening"] ::-p-aria(Delete)')).click();
  await (await page.waitForSelector('::-p-aria(Delete the folder)')).click();
  await page.waitForFunction(() => !document.querySelector('li[data-folder="Evening"]') && !document.querySelector('li[data-folder="Quiet"]'));
  tree = await folders();
  assert.deepEqual(tree.folders, []);
  assert.equal(tree.unfiled_track_count, 12);
});

webTest('a library is deleted only once its name is typed, and the page says what went', { tracks: 3 }, async ({ server, page }) => {
  const library = (await server.api('/api/v2/libraries')).body[0];
  await page.goto(`${server.base}/#/library-admin/${library.id}/settings`);
  const form = await page.waitForSelector('form[aria-label="Delete the library"]');
  const button = await form.waitForSelector('::-p-aria(Delete Music)');
  const confirm = await form.$('input');
  await confirm.type('Musi');
  assert.equal(await button.evaluate((b) => b.disabled), true, 'a wrong name leaves the deletion shut');
  await confirm.type('c');
  assert.equal(await button.evaluate((b) => b.disabled), false);
  await button.click();
  await page.waitForFunction(() => document.body.textContent.includes('Music was deleted: 3 tracks, 1 albums and'));
  assert.match(page.url(), /#\/library-admin$/);
  assert.deepEqual((await server.api('/api/v2/libraries')).body, []);
  assert.equal(server.sql('SELECT COUNT(*) FROM track'), '0');
});

webTest('a missing track is purged within its grace window and restored', { tracks: 4 }, async ({ server, page }) => {
  const library = (await server.api('/api/v2/libraries')).body[0];
  rmSync(server.tracks[0].path);
  rmSync(server.tracks[1].path);
  const scan = (await server.api(`/api/v2/libraries/${library.id}/scans`, { method: 'POST' })).body;
  for (;;) {
    const state = (await server.api(`/api/v2/scans/${scan.scan_id}`)).body;
    if (state.status === 'completed') break;
    assert.notEqual(state.status, 'failed', JSON.stringify(state));
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const count = async (kind) => (await server.api(`/api/v2/libraries/${library.id}/${kind}?offset=0&limit=10`)).body.total;

  await page.setViewport({ width: 1280, height: 1400 });
  await page.goto(`${server.base}/#/library-admin/${library.id}/missing`);
  const missing = await page.waitForSelector('section[aria-label="Missing tracks"]');
  await page.waitForFunction(() => document.querySelectorAll('section[aria-label="Missing tracks"] tbody tr').length === 2);
  await (await missing.waitForSelector('input[aria-label="Choose Song 00001"]')).click();
  await (await missing.waitForSelector('::-p-aria(Purge the chosen tracks)')).click();
  const ask = await missing.waitForSelector('[role="alertdialog"]');
  assert.match(await ask.evaluate((e) => e.textContent), /Purge 1 tracks\? With them go 0 playlist entries, 0 favourites and 0 plays once the grace window has passed\./);
  await (await ask.waitForSelector('::-p-aria(Purge)')).click();
  await page.waitForFunction(() => document.body.textContent.includes('1 tracks were purged; they can be restored until'));
  await page.waitForFunction(() => document.querySelectorAll('section[aria-label="Purged tracks"] tbody tr').length === 1);
  assert.equal(await count('unavailable-tracks'), 1);
  assert.equal(await count('purged-tracks'), 1);

  const purged = await page.$('section[aria-label="Purged tracks"]');
  await (await purged.waitForSelector('::-p-aria(Restore all 1)')).click();
  const again = await purged.waitForSelector('[role="alertdialog"]');
  assert.match(await again.evaluate((e) => e.textContent), /Restore all 1 purged tracks\?/);
  await (await again.waitForSelector('::-p-aria(Restore)')).click();
  await page.waitForFunction(() => document.querySelectorAll('section[aria-label="Missing tracks"] tbody tr').length === 2);
  assert.equal(await count('unavailable-tracks'), 2);
  assert.equal(await count('purged-tracks'), 0);
});

webTest('each library page is shown only to whom the server lets do it', { tracks: 2, signIn: false }, async ({ server, page }) => {
  const library = (await server.api('/api/v2/libraries')).body[0];
  const guest = { username: 'guest', password: 'another horse battery 2' };
  const made = await server.api('/api/v2/admin/users', { method: 'POST', body: JSON.stringify({ username: guest.username, role: 'user', web_password: guest.password }) });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  const login = await fetch(`${server.base}/api/v2/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ ...guest, device_name: 'browser tests' }),
  });
  const bearer = (await login.json()).access_token;
  const asGuest = (apiPath, init = {}) =>
    fetch(server.base + apiPath, { ...init, headers: { authorization: `Bearer ${bearer}`, 'content-type': 'application/json' } }).then((r) => r.status);

  await signIn(page, { ...server, ...guest });
  const cases = [
    // A listener plays: no library administration at all, and the server refuses its routes.
    { role: 'listener', tabs: null, scan: 404, upload: 404 },
    // A manager runs the library, but its settings and deletion are the owner's or an administrator's.
    { role: 'manager', tabs: ['Scans', 'Members', 'Disk', 'Folders', 'Missing tracks', 'Uploads'], scan: 202, upload: 200 },
  ];
  for (const c of cases) {
    const set = await server.api(`/api/v2/libraries/${library.id}/members/${made.body.id}`, { method: 'PUT', body: JSON.stringify({ role: c.role }) });
    assert.equal(set.status, 204);
    for (const hash of ['#/library-admin', `#/library-admin/${library.id}/settings`]) {
      await page.goto(`${server.base}/${hash}`);
      await page.reload();
      await page.waitForSelector('.la-page, .page .error-note');
      const tabs = await page.$$eval('.la-tabs a', (links) => links.map((a) => a.textContent));
      const refused = await page.evaluate(() => document.body.textContent.includes('Only an administrator or a library’s owner or manager can run libraries.'));
      assert.equal(await page.$('form[aria-label="New library"]'), null, `${c.role} ${hash}: only an administrator creates libraries`);
      assert.equal(await page.$('form[aria-label="Library settings"]'), null, `${c.role} ${hash}: no settings`);
      if (c.tabs === null) {
        assert.ok(refused, `${c.role} ${hash}`);
        assert.deepEqual(tabs, []);
      } else {
        assert.ok(!refused, `${c.role} ${hash}`);
        if (hash !== '#/library-admin') assert.deepEqual(tabs, c.tabs, `${c.role} ${hash}`);
      }
    }
    // The server agrees with what the page shows.
    assert.equal(await asGuest(`/api/v2/libraries/${library.id}/scans`, { method: 'POST' }), c.scan, c.role);
    assert.equal(
      await asGuest(`/api/v2/libraries/${library.id}/uploads`, { method: 'POST', body: JSON.stringify({ offers: [{ full_hash: 'a'.repeat(64), size_bytes: 10, extension: 'mp3' }] }) }),
      c.upload,
      c.role,
    );
    assert.equal(await asGuest(`/api/v2/libraries/${library.id}/settings`), 403, c.role);
  }
});

webTest('an administrator renames a library and gives an account a role in it, changes it and takes it back', { tracks: 2 }, async ({ server, page }) => {
  const library = (await server.api('/api/v2/libraries')).body[0];
  const friend = await server.api('/api/v2/admin/users', { method: 'POST', body: JSON.stringify({ username: 'friend', role: 'user', web_password: 'yet another battery 3' }) });
  assert.equal(friend.status, 201);
  await page.setViewport({ width: 1280, height: 1400 });

  await page.goto(`${server.base}/#/library-admin/${library.id}/settings`);
  const form = await page.waitForSelector('form[aria-label="Library settings"]');
  const name = await form.waitForSelector('::-p-aria(Name)');
  await name.click({ count: 3 });
  await name.type('Main shelf');
  await (await form.waitForSelector('::-p-aria(Save)')).click();
  await page.waitForFunction(() => document.querySelector('.la-page h1')?.textContent === 'Main shelf');
  assert.equal((await server.api('/api/v2/libraries')).body[0].name, 'Main shelf');

  const members = async () => (await server.api(`/api/v2/libraries/${library.id}/members`)).body.map((m) => `${m.username}:${m.role}`).sort();
  await page.goto(`${server.base}/#/library-admin/${library.id}/members`);
  const add = await page.waitForSelector('form[aria-label="Add a member"]');
  const [account, role] = await add.$$('select');
  await account.select(friend.body.id);
  await role.select('manager');
  await (await add.waitForSelector('::-p-aria(Add)')).click();
  await page.waitForSelector('::-p-aria(Role of friend)');
  assert.deepEqual(await members(), ['friend:manager', `${server.username}:owner`]);

  const changed = page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().endsWith(`/members/${friend.body.id}`));
  await (await page.$('::-p-aria(Role of friend)')).select('listener');
  assert.equal((await changed).status(), 204);
  assert.deepEqual(await members(), ['friend:listener', `${server.username}:owner`]);

  // The owner is never offered for removal; anyone else is removed only once it is confirmed.
  assert.equal(await page.$(`::-p-aria(Remove ${server.username})`), null, 'no Remove for the owner');
  const asked = [];
  const answer = (accept) => (dialog) => {
    asked.push(dialog.message());
    void (accept ? dialog.accept() : dialog.dismiss());
  };
  page.once('dialog', answer(false));
  await (await page.waitForSelector('::-p-aria(Remove friend)')).click();
  await page.waitForFunction(() => document.querySelector('[aria-label="Role of friend"]'));
  assert.deepEqual(await members(), ['friend:listener', `${server.username}:owner`], 'a dismissed confirmation removes nobody');
  page.once('dialog', answer(true));
  await (await page.waitForSelector('::-p-aria(Remove friend)')).click();
  await page.waitForFunction(() => !document.querySelector('[aria-label="Role of friend"]'));
  assert.deepEqual(await members(), [`${server.username}:owner`]);
  assert.deepEqual(asked, ['Remove friend from Main shelf? They will no longer see its music.', 'Remove friend from Main shelf? They will no longer see its music.']);
});

webTest('the disk tree lists a library folder by folder down to its files', { tracks: 12 }, async ({ server, page }) => {
  const library = (await server.api('/api/v2/libraries')).body[0];
  await page.goto(`${server.base}/#/library-admin/${library.id}/disk`);
  const listing = () => page.$$eval('ul[aria-label="Contents of the folder"] > li', (items) => items.map((li) => li.textContent));
  await page.waitForSelector('ul[aria-label="Contents of the folder"] > li');
  // Twelve tracks in albums of ten: two album folders at the root, with their counts.
  assert.deepEqual(await listing(), ['Album 000110 tracks', 'Album 00022 tracks']);
  await (await page.waitForSelector('::-p-aria(Album 0002)')).click();
  await page.waitForFunction(() => document.querySelector('ul[aria-label="Contents of the folder"]')?.textContent.includes('.mp3'));
  const files = await listing();
  assert.equal(files.length, 2);
  assert.match(files[0], /^[^/]+\.mp3Song 00011 · 0:0\d$/);
  // Back up by the path.
  await (await page.waitForSelector('.la-crumbs ::-p-aria(Music)')).click();
  await page.waitForFunction(() => !document.querySelector('ul[aria-label="Contents of the folder"]')?.textContent.includes('.mp3'));
  assert.deepEqual(await listing(), ['Album 000110 tracks', 'Album 00022 tracks']);
});

webTest('an administrator asks for a full rescan and reads the past scans with the files they could not use', { tracks: 2 }, async ({ server, page }) => {
  const [library] = (await server.api('/api/v2/libraries')).body;
  writeFileSync(path.join(server.musicDir, 'broken.flac'), 'not audio at all');
  await page.goto(`${server.base}/#/library-admin/${library.id}/scans`);
  const history = await page.waitForSelector('ul.la-history');
  assert.match(await history.evaluate((el) => el.textContent), /first scan/);
  // The library's own record (its last-scan line) is read again once the followed scan ends.
  let libraryReads = 0;
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/v2/libraries') libraryReads += 1;
  });

  await (await page.waitForSelector('::-p-aria(Full rescan)')).focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('.la-scan .la-status[data-status="completed"]');
  // The past scans are read again when the followed scan ends: the full one is there, with the
  // file it could not use.
  const full = await page.waitForSelector('ul.la-history li ::-p-text(full rescan)');
  const entry = await full.evaluateHandle((el) => el.closest('li'));
  await (await entry.$('summary')).click();
  await page.waitForFunction((el) => /broken\.flac/.test(el.textContent), {}, entry);
  assert.match(await entry.evaluate((el) => el.textContent), /1 file could not be read/);
  for (let i = 0; i < 100 && libraryReads === 0; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(libraryReads > 0, 'the library was not read again after its scan ended');
  const scans = (await server.api(`/api/v2/libraries/${library.id}/scans`)).body;
  assert.equal(scans[0].full_scan, true);
  assert.deepEqual(scans[0].error_files.map((f) => f.path), ['broken.flac']);
});
