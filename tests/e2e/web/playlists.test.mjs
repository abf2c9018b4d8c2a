// Playlists in a real browser: one made from an album's menu holds the album in order; an entry
// dragged by its handle to another place stays there after a reload; the arrow keys on the
// handle move an entry too; a removed entry and a deleted playlist (undone, then not) reach the
// server, and a deletion left pending when the page closes is sent as it goes; an M3U import
// reports the line it could not find.
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const tracks = [
  { title: 'First Light', artist: 'Dawn Choir', album: 'Morning', track: 1, duration: 2 },
  { title: 'Second Wind', artist: 'Dawn Choir', album: 'Morning', track: 2, duration: 2 },
  { title: 'Third Bell', artist: 'Dawn Choir', album: 'Morning', track: 3, duration: 2 },
  { title: 'Fourth Wall', artist: 'Dawn Choir', album: 'Morning', track: 4, duration: 2 },
  { title: 'Night Ferry', artist: 'Harbour', album: 'Evening', track: 1, duration: 2 },
];

async function shownTitles(page) {
  return page.$$eval('.playlist-entries .song-title', (els) => els.map((el) => el.textContent));
}

async function apiTitles(server, id) {
  const answer = await server.api(`/api/v2/playlists/${id}`);
  assert.equal(answer.status, 200);
  return answer.body.songs.map((s) => s.title);
}

async function until(check, what, tries = 60) {
  for (let i = 0; ; i++) {
    const value = await check();
    if (value) return value;
    assert.ok(i < tries, what);
    await sleep(100);
  }
}

async function playlistFromAlbum(page, name) {
  await (await page.waitForSelector('nav ::-p-aria(Albums)')).click();
  await (await page.waitForSelector('::-p-aria(Morning)')).click();
  await (await page.waitForSelector('::-p-aria(Add to playlist: Morning)')).click();
  const field = await page.waitForSelector('dialog[open] ::-p-aria(New playlist)');
  await field.type(name);
  await (await page.waitForSelector('dialog[open] ::-p-aria(Create playlist)')).click();
  await page.waitForFunction(() => /^#\/playlist\//.test(location.hash));
  await page.waitForSelector('.playlist-entries .song-title');
  return page.evaluate(() => location.hash.split('/')[2]);
}

webTest('a playlist made from an album keeps an entry dragged to another place after a reload', { tracks }, async ({ page, server }) => {
  const id = await playlistFromAlbum(page, 'Road trip');
  const album = ['First Light', 'Second Wind', 'Third Bell', 'Fourth Wall'];
  assert.deepEqual(await apiTitles(server, id), album);
  assert.deepEqual(await shownTitles(page), album);

  // Drag the first entry by its handle down onto the third row.
  const handle = await page.waitForSelector('::-p-aria(Move First Light, place 1 of 4)');
  const from = await handle.boundingBox();
  const target = await (await page.$$('.playlist-entries .song-row'))[2].boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  for (let step = 1; step <= 8; step++) {
    await page.mouse.move(from.x + from.width / 2, from.y + ((target.y + target.height * 0.75 - from.y) * step) / 8);
    await sleep(20);
  }
  await page.mouse.up();
  const moved = ['Second Wind', 'Third Bell', 'First Light', 'Fourth Wall'];
  await until(async () => JSON.stringify(await apiTitles(server, id)) === JSON.stringify(moved), 'the move reached the server');

  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('.playlist-entries .song-title');
  assert.deepEqual(await shownTitles(page), moved);

  // The keyboard moves an entry as well: the last one up by one, and the focus stays on it.
  const last = await page.waitForSelector('::-p-aria(Move Fourth Wall, place 4 of 4)');
  await last.focus();
  await page.keyboard.press('ArrowUp');
  const keyed = ['Second Wind', 'Third Bell', 'Fourth Wall', 'First Light'];
  await until(async () => JSON.stringify(await apiTitles(server, id)) === JSON.stringify(keyed), 'the keyboard move reached the server');
  await page.waitForSelector('::-p-aria(Move Fourth Wall, place 3 of 4)');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Move Fourth Wall, place 3 of 4');
  assert.deepEqual(await shownTitles(page), keyed);
});

// The client's undo window (8 s) shortened for the undone deletion and the one let go below,
// through the knob the client reads from the tab's storage; the one left pending as the page
// goes runs with the real window. The undone one is undone by the page itself as soon as its
// toast shows, so that no round trip of a loaded machine stands between the two, and the wait
// that it was never deleted outlasts its window by a second and a half (the pending one's
// steps run within that wait).
const undoWindowKey = 'tarnwick.test.undoWindowMs';
const firstUndoMs = 3000;
const shortUndoMs = 1000;

webTest('an entry is removed; a deleted playlist comes back with undo and goes without', { tracks }, async ({ page, server }) => {
  await page.evaluate((key, ms) => localStorage.setItem(key, String(ms)), undoWindowKey, firstUndoMs);
  const id = await playlistFromAlbum(page, 'Soon gone');
  await (await page.waitForSelector('::-p-aria(Remove Second Wind from the playlist)')).click();
  await until(async () => (await apiTitles(server, id)).join() === 'First Light,Third Bell,Fourth Wall', 'the removal reached the server');
  assert.deepEqual(await shownTitles(page), ['First Light', 'Third Bell', 'Fourth Wall']);

  // Renamed, commented and made public through its details.
  await (await page.waitForSelector('::-p-aria(Edit details)')).click();
  const name = await page.waitForSelector('form[aria-label="Playlist details"] ::-p-aria(Name)');
  await name.click({ clickCount: 3 });
  await name.type('Short lived');
  await page.type('form[aria-label="Playlist details"] textarea', 'for the ferry');
  await page.click('form[aria-label="Playlist details"] input[type="checkbox"]');
  // Sent with Enter from the name field (the page's notices may stand over the button).
  await name.press('Enter');
  await page.waitForSelector('::-p-aria([name="Short lived"][role="heading"])');
  const details = (await server.api(`/api/v2/playlists/${id}`)).body;
  assert.deepEqual([details.name, details.comment, details.public], ['Short lived', 'for the ferry', true]);

  // Delete, then undo while the toast shows: the playlist stays on the server and in the list.
  // Looked at and undone by the page itself, at the first change of the page that shows the
  // list of playlists with the toast: on a loaded machine the round trips of separate steps
  // could outlast the window, and the undo would come after the deletion.
  await (await page.waitForSelector('::-p-aria(Delete)')).click();
  await page.evaluate(() => {
    window.__undone = new Promise((resolve) => {
      const look = () => {
        const toast = document.querySelector('.undo-toast');
        const listed = [...document.querySelectorAll('h2')].some((h) => h.textContent === 'Your playlists');
        if (location.hash !== '#/playlists' || !toast || !listed) return;
        watcher.disconnect();
        const shown = [...document.querySelectorAll('.playlist-list a')].map((a) => a.textContent);
        const undo = [...toast.querySelectorAll('button')].find((b) => b.textContent === 'Undo');
        undo?.click();
        resolve({ windowMs: toast.dataset.windowMs, hidden: !shown.includes('Short lived'), undone: Boolean(undo) });
      };
      const watcher = new MutationObserver(look);
      watcher.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  });
  await (await page.waitForSelector('::-p-aria(Delete the playlist)')).click();
  const seen = await page.evaluate(() => window.__undone);
  // The toast gives the first window, so the wait after the undo below outlasts it.
  assert.deepEqual(seen, { windowMs: String(firstUndoMs), hidden: true, undone: true }, 'hidden while it could be undone, then undone');
  await page.waitForSelector('.playlist-list ::-p-aria(Short lived)');
  // Whether it stays is looked at once its window is over by a second and a half; the case
  // meanwhile leaves a page with another deletion pending (below), which would also send this
  // one if the undo had left it among the pending ones.
  const undoneAt = Date.now();

  // Leaving the page while the toast shows is no undo: the deletion is sent as the page goes.
  // With the real window, so that the toast surely still shows when the page goes, and a
  // deletion seen within the wait below was the one sent on leaving, not the toast's.
  await page.evaluate((key) => localStorage.removeItem(key), undoWindowKey);
  const other = (await server.api('/api/v2/playlists', { method: 'POST', body: JSON.stringify({ name: 'Left behind' }) })).body;
  await page.evaluate((pid) => {
    location.hash = `#/playlist/${pid}`;
  }, other.id);
  await (await page.waitForSelector('::-p-aria(Delete)')).click();
  await (await page.waitForSelector('::-p-aria(Delete the playlist)')).click();
  await page.waitForSelector('::-p-aria(Undo)');
  assert.equal(await page.$eval('.undo-toast', (el) => el.dataset.windowMs), '8000', 'the real window');
  await page.reload({ waitUntil: 'load' });
  await until(async () => (await server.api(`/api/v2/playlists/${other.id}`)).status === 404, 'deleted as the page was left', 150);

  await sleep(undoneAt + firstUndoMs + 1500 - Date.now());
  assert.equal((await server.api(`/api/v2/playlists/${id}`)).status, 200, 'undone, it was never deleted');

  // Delete and let the toast go: then it is gone.
  await page.evaluate((key, ms) => localStorage.setItem(key, String(ms)), undoWindowKey, shortUndoMs);
  await page.evaluate(() => {
    location.hash = '#/playlists';
  });
  await (await page.waitForSelector('.playlist-list ::-p-aria(Short lived)')).click();
  await (await page.waitForSelector('::-p-aria(Delete)')).click();
  await (await page.waitForSelector('::-p-aria(Delete the playlist)')).click();
  await page.waitForSelector('::-p-aria(Undo)');
  await until(async () => (await server.api(`/api/v2/playlists/${id}`)).status === 404, 'deleted once the toast went', 150);
  await page.waitForFunction(() => !document.querySelector('.undo-toast'));
});

webTest('an M3U file imports as a playlist and its report names the line it could not find', { tracks }, async ({ page, server }) => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'tw-m3u-'));
  const file = path.join(folder, 'Ferry songs.m3u');
  const ferry = server.tracks.find((t) => t.title === 'Night Ferry');
  writeFileSync(file, ['#EXTM3U', '#EXTINF:2,Harbour - Night Ferry', ferry.path, '#EXTINF:3,Nobody - Lost Song', '/nowhere/lost song.mp3', ''].join('\n'));
  await page.evaluate(() => {
    location.hash = '#/playlists';
  });
  const input = await page.waitForSelector('input[type="file"]');
  await input.uploadFile(file);
  const report = await page.waitForSelector('.import-report');
  const text = await report.evaluate((el) => el.textContent);
  assert.match(text, /“Ferry songs”: 1 of 2 entries found/);
  assert.match(text, /Line 5: Nobody - Lost Song/);
  const lists = (await server.api('/api/v2/playlists')).body;
  const made = lists.find((p) => p.name === 'Ferry songs');
  assert.ok(made, 'the playlist exists');
  assert.deepEqual(made.songs.map((s) => s.title), ['Night Ferry']);
  await page.waitForSelector('.playlist-list ::-p-aria(Ferry songs)');
});
