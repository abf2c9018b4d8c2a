// Uploads from the browser: two files dropped into a library go over a connection this test cuts
// in the middle of the second; the page asks the server what it holds, sends only the rest, and
// both files become tracks.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { makeLibrary, signIn, webTest } from './harness.mjs';

const chunkBytes = 16 * 1024;

/** A stand-in for the network between page and server, which can be cut for a moment. */
async function cuttableProxy(target) {
  const upstream = new URL(target);
  const log = [];
  let down = false;
  const state = { log, cutAt: null, cut: null, stall: null, stalled: null };
  const server = http.createServer((request, response) => {
    if (down) {
      request.socket.destroy();
      return;
    }
    const chunk = /^\/api\/v2\/uploads\/([^/]+)\/chunks\/(\d+)$/.exec(request.url ?? '');
    if (chunk && state.stall && state.stall(chunk[1], Number(chunk[2]))) {
      // Held unanswered until the page goes away with it.
      log.push(`stalled ${request.method} ${request.url}`);
      state.stall = null;
      state.stalled?.();
      return;
    }
    if (chunk && state.cut && state.cut(chunk[1], Number(chunk[2]))) {
      // The connection drops as the chunk goes out, and stays away for a moment.
      state.cutAt = log.length;
      log.push(`cut ${request.method} ${request.url}`);
      down = true;
      state.cut = null;
      request.socket.destroy();
      setTimeout(() => (down = false), 2500);
      return;
    }
    log.push(`${request.method} ${request.url}`);
    const forward = http.request(
      { host: upstream.hostname, port: upstream.port, path: request.url, method: request.method, headers: request.headers },
      (answer) => {
        response.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(response);
      },
    );
    forward.on('error', () => response.destroy());
    request.pipe(forward);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.base = `http://127.0.0.1:${server.address().port}`;
  state.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  });
  return state;
}

webTest(
  'uploads two files, the connection is cut in the second, and both tracks appear after the resume',
  {
    tracks: 2,
    signIn: false,
    env: { TARNWICK_UPLOAD_CHUNK_BYTES: String(chunkBytes) },
    // The cut's refused requests are logged by the browser; the page recovers from them.
    allowConsole: [/ERR_EMPTY_RESPONSE|ERR_CONNECTION_(RESET|REFUSED|CLOSED)|Failed to fetch/],
  },
  async ({ t, server, page }) => {
    const library = (await server.api('/api/v2/libraries')).body[0];
    const opened = await server.api(`/api/v2/libraries/${library.id}`, { method: 'PATCH', body: JSON.stringify({ accepts_uploads: true }) });
    assert.equal(opened.status, 200, JSON.stringify(opened.body));

    const folder = mkdtempSync(path.join(os.tmpdir(), 'tw-web-upload-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    const files = makeLibrary(folder, [
      { title: 'Carried Over One', artist: 'Uploader', album: 'Sent', track: 1, duration: 30 },
      { title: 'Carried Over Two', artist: 'Uploader', album: 'Sent', track: 2, duration: 40 },
    ]);
    for (const f of files) assert.ok(statSync(f.path).size > 3 * chunkBytes, 'each file takes several chunks');

    const proxy = await cuttableProxy(server.base);
    t.after(() => proxy.close());
    // The second session's second chunk: the first file is through, the second half sent.
    const sessions = [];
    proxy.cut = (session, index) => {
      if (!sessions.includes(session)) sessions.push(session);
      return sessions.indexOf(session) === 1 && index === 1;
    };

    await signIn(page, server, { base: proxy.base });
    await page.goto(`${proxy.base}/#/library-admin/${library.id}/uploads`);
    const input = await page.waitForSelector('input[type="file"]');
    await input.uploadFile(...files.map((f) => f.path));

    await page.waitForFunction(
      () => [...document.querySelectorAll('.la-uploads li')].filter((li) => li.dataset.outcome === 'added').length === 2,
      { timeout: 120_000 },
    ).catch(async (error) => {
      const shown = await page.$$eval('.la-uploads li', (items) => items.map((li) => li.textContent)).catch(() => []);
      await page.screenshot({ path: '/tmp/admina/upload-fail.png' }).catch(() => {});
      throw new Error(`${error.message}\nshown: ${shown.join(' | ')}\n${proxy.log.join('\n')}`);
    });
    const states = await page.$$eval('.la-uploads li', (items) => items.map((li) => li.textContent));
    assert.equal(states.length, 2, states.join(' | '));

    // The cut happened in the second file, and the page went on from what the server held:
    // it asked the session, and sent neither file's first chunk twice.
    assert.ok(proxy.cutAt !== null, 'the connection was never cut');
    const [first, second] = sessions;
    const after = proxy.log.slice(proxy.cutAt + 1);
    assert.ok(after.includes(`GET /api/v2/uploads/${second}`), proxy.log.join('\n'));
    assert.equal(proxy.log.filter((l) => l === `PUT /api/v2/uploads/${second}/chunks/0`).length, 1, proxy.log.join('\n'));
    assert.equal(proxy.log.filter((l) => l === `PUT /api/v2/uploads/${first}/chunks/0`).length, 1, proxy.log.join('\n'));
    assert.ok(after.includes(`PUT /api/v2/uploads/${second}/chunks/1`), proxy.log.join('\n'));
    assert.ok(after.includes(`POST /api/v2/uploads/${second}/commit`), proxy.log.join('\n'));

    // Both are tracks of the library, and the client finds them.
    const titles = server.sql(`SELECT title FROM track WHERE library_id = '${library.id}' AND title LIKE 'Carried Over%' ORDER BY title`);
    assert.equal(titles, 'Carried Over One\nCarried Over Two');
    await page.goto(`${proxy.base}/#/search?q=${encodeURIComponent('Carried Over')}`);
    await page.waitForFunction(() => document.body.textContent.includes('Carried Over One') && document.body.textContent.includes('Carried Over Two'), { timeout: 30_000 });
  },
);

webTest(
  'an upload interrupted by a reload goes on from what the server holds when the file is chosen again',
  { tracks: 2, signIn: false, env: { TARNWICK_UPLOAD_CHUNK_BYTES: String(chunkBytes) } },
  async ({ t, server, page }) => {
    const library = (await server.api('/api/v2/libraries')).body[0];
    await server.api(`/api/v2/libraries/${library.id}`, { method: 'PATCH', body: JSON.stringify({ accepts_uploads: true }) });
    const folder = mkdtempSync(path.join(os.tmpdir(), 'tw-web-upload-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    const [file] = makeLibrary(folder, [{ title: 'Reloaded Halfway', artist: 'Uploader', album: 'Sent', track: 1, duration: 40 }]);
    const size = statSync(file.path).size;

    const proxy = await cuttableProxy(server.base);
    t.after(() => proxy.close());
    const stalled = new Promise((resolve) => (proxy.stalled = resolve));
    proxy.stall = (session, index) => index === 2;

    await signIn(page, server, { base: proxy.base });
    await page.goto(`${proxy.base}/#/library-admin/${library.id}/uploads`);
    await (await page.waitForSelector('input[type="file"]')).uploadFile(file.path);
    await stalled;
    await page.reload();

    // The page says what was left half-way, and how far it got.
    const note = await page.waitForSelector('.la-note');
    const sent = (2 * chunkBytes).toLocaleString('en-US');
    assert.ok(
      (await note.evaluate((n) => n.textContent)).includes(`${path.basename(file.path)}: ${sent} of ${size.toLocaleString('en-US')} bytes sent`),
      await note.evaluate((n) => n.textContent),
    );

    await (await page.waitForSelector('input[type="file"]')).uploadFile(file.path);
    await page.waitForSelector('.la-uploads li[data-outcome="added"]', { timeout: 120_000 });
    const session = proxy.log.find((l) => l.includes('/chunks/0')).split('/')[4];
    assert.equal(proxy.log.filter((l) => l === `PUT /api/v2/uploads/${session}/chunks/0`).length, 1, proxy.log.join('\n'));
    assert.equal(proxy.log.filter((l) => l === `PUT /api/v2/uploads/${session}/chunks/1`).length, 1, proxy.log.join('\n'));
    assert.ok(proxy.log.includes(`PUT /api/v2/uploads/${session}/chunks/2`), proxy.log.join('\n'));
    assert.equal(proxy.log.filter((l) => l === `POST /api/v2/libraries/${library.id}/uploads`).length, 2, proxy.log.join('\n'));
    assert.equal(server.sql(`SELECT COUNT(*) FROM track WHERE title = 'Reloaded Halfway'`), '1');
    // Done: nothing is left to resume.
    await page.reload();
    await page.waitForSelector('.la-drop');
    assert.equal(await page.$('.la-note'), null);
  },
);
