// Live sync across devices: one account signed in on two browser profiles (two devices), and a
// change made on one, or by a Subsonic player, shows on the other without a reload; a device
// that was offline catches up from where it stopped when it is back; a queue saved elsewhere
// shows in a page where nothing plays.
import assert from 'node:assert/strict';
import { openPage, signIn, webTest } from './harness.mjs';

const tracks = [
  { title: 'Harbour Lights', artist: 'Quay', album: 'Tides', track: 1, duration: 5 },
  { title: 'Low Water', artist: 'Quay', album: 'Tides', track: 2, duration: 5 },
];

async function albumId(server) {
  const answer = await server.api('/api/v2/albums?limit=10');
  assert.equal(answer.status, 200);
  const album = answer.body.find((a) => a.title === 'Tides');
  assert.ok(album, 'the album is in the catalogue');
  return album.id;
}

function starState(page, label) {
  return page.$eval(`::-p-aria(${label})`, (el) => el.getAttribute('aria-pressed'));
}

// Waits at most `ms` for the star of `label` to read `pressed`; answers how long it took.
async function waitForStar(page, label, pressed, ms) {
  const started = Date.now();
  await page.waitForFunction(
    (name, want) => {
      const button = [...document.querySelectorAll('button[aria-label]')].find((b) => b.getAttribute('aria-label') === name);
      return button && button.getAttribute('aria-pressed') === want;
    },
    { timeout: ms, polling: 50 },
    label,
    pressed,
  );
  return Date.now() - started;
}

webTest('a star given on one device shows on the other within two seconds, both ways', { tracks }, async ({ t, server, browser, page }) => {
  const id = await albumId(server);
  const other = await browser.createBrowserContext();
  t.after(() => other.close().catch(() => {}));
  const second = await openPage(t, other);
  await signIn(second, server);
  for (const p of [page, second]) {
    await p.goto(`${server.base}/#/album/${id}`);
    await p.waitForSelector('::-p-aria(Star Tides)');
  }
  assert.equal(await starState(second, 'Star Tides'), 'false');

  await (await page.waitForSelector('::-p-aria(Star Tides)')).click();
  await waitForStar(page, 'Star Tides', 'true', 2000);
  await waitForStar(second, 'Star Tides', 'true', 2000);

  // And back: unstarred on the second device, the first follows.
  await (await second.waitForSelector('::-p-aria(Star Tides)')).click();
  await waitForStar(page, 'Star Tides', 'false', 2000);

  // A rating too, shown on every copy of the album's control.
  await (await page.waitForSelector('::-p-aria(Rate 4 of 5)')).click();
  await second.waitForFunction(
    () => document.querySelector('[role="radiogroup"][aria-label^="Rating of Tides"]')?.getAttribute('aria-label') === 'Rating of Tides: 4 of 5',
    { timeout: 2000, polling: 50 },
  );
  const stars = await server.api('/api/v2/favorites');
  assert.deepEqual(stars.body.filter((s) => s.entity_id === id), [], 'the server holds the last word: unstarred');
});

webTest('a star from a Subsonic player shows in the open page, and a device offline meanwhile catches up', { tracks }, async ({ t, server, browser, page }) => {
  const id = await albumId(server);
  const songs = await server.api(`/api/v2/albums/${id}`);
  const song = songs.body.tracks?.[0] ?? songs.body.songs?.[0];
  assert.ok(song, 'the album answers its songs');
  const set = await server.api(`/api/v2/admin/users/${server.username}/subsonic-credential`, {
    method: 'PUT',
    body: JSON.stringify({ password: 'subsonic pass 1' }),
  });
  assert.ok(set.status < 300, `the Subsonic password is set (${set.status})`);

  await page.goto(`${server.base}/#/album/${id}`);
  const songStar = `Star ${song.title}`;
  await page.waitForSelector(`::-p-aria(${songStar})`);
  const subsonic = new URL(`${server.base}/rest/star.view`);
  for (const [k, v] of Object.entries({ u: server.username, p: 'subsonic pass 1', v: '1.16.1', c: 'sync-test', f: 'json', id: song.id })) {
    subsonic.searchParams.set(k, v);
  }
  const starred = await (await fetch(subsonic)).json();
  assert.equal(starred['subsonic-response'].status, 'ok', JSON.stringify(starred));
  await waitForStar(page, songStar, 'true', 2000);

  // Offline: nothing arrives, and nothing is lost. Back online, the change made meanwhile shows.
  const other = await browser.createBrowserContext();
  t.after(() => other.close().catch(() => {}));
  const second = await openPage(t, other, { allowConsole: [/ERR_INTERNET_DISCONNECTED/] });
  await signIn(second, server);
  await second.goto(`${server.base}/#/album/${id}`);
  await second.waitForSelector('::-p-aria(Star Tides)');
  await second.setOfflineMode(true);
  await (await page.waitForSelector('::-p-aria(Star Tides)')).click();
  await waitForStar(page, 'Star Tides', 'true', 2000);
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.equal(await starState(second, 'Star Tides'), 'false', 'offline, the second device cannot have heard of it');
  await second.setOfflineMode(false);
  await waitForStar(second, 'Star Tides', 'true', 5000);
});

webTest('a queue saved by another player shows in the idle page without a reload, and not over a track that plays', { tracks }, async ({ server, page }) => {
  const id = await albumId(server);
  const album = await server.api(`/api/v2/albums/${id}`);
  const songs = album.body.tracks ?? album.body.songs;
  const bar = 'section[aria-label="Playback"]';
  await page.waitForSelector(`${bar} ::-p-text(Nothing playing)`);
  const saved = await server.api('/api/v2/queue', {
    method: 'PUT',
    body: JSON.stringify({ track_ids: songs.map((s) => s.id), current: songs[1].id, position_ms: 1000, client: 'another player' }),
  });
  assert.ok(saved.status < 300, `the queue is saved (${saved.status})`);
  await page.waitForSelector(`${bar} ::-p-text(Low Water)`, { timeout: 2000 });

  // Playing here: a queue saved elsewhere does not take over.
  await page.goto(`${server.base}/#/album/${id}`);
  await (await page.waitForSelector('::-p-aria(Play Harbour Lights)')).click();
  await page.waitForFunction(() => {
    const el = document.querySelector('audio');
    return el && !el.paused && el.currentTime > 0.5;
  });
  await server.api('/api/v2/queue', {
    method: 'PUT',
    body: JSON.stringify({ track_ids: [songs[1].id], current: songs[1].id, position_ms: 0, client: 'another player' }),
  });
  await new Promise((resolve) => setTimeout(resolve, 2000));
  assert.ok(await page.$(`${bar} ::-p-text(Harbour Lights)`), 'the track playing here stays');
  await page.evaluate(() => document.querySelector('audio')?.pause());
});

// Watches a page's sync socket through the browser's protocol: the handshake's status and the
// notices the server sent on it; and counts the page's reads of the changes feed.
async function watchSync(page) {
  const seen = { handshakes: [], notices: [], reads: 0 };
  const sockets = new Set();
  const cdp = await page.target().createCDPSession();
  cdp.on('Network.webSocketCreated', ({ requestId, url }) => {
    if (new URL(url).pathname === '/api/v2/sync/socket') sockets.add(requestId);
  });
  cdp.on('Network.webSocketHandshakeResponseReceived', ({ requestId, response }) => {
    if (sockets.has(requestId)) seen.handshakes.push(response.status);
  });
  cdp.on('Network.webSocketFrameReceived', ({ requestId, response }) => {
    if (sockets.has(requestId)) seen.notices.push(response.payloadData);
  });
  await cdp.send('Network.enable');
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/v2/sync/changes') seen.reads += 1;
  });
  return seen;
}

webTest('a star given on one device reaches the other over the sync socket, which the web session opens', { tracks }, async ({ t, server, browser, page }) => {
  const id = await albumId(server);
  const other = await browser.createBrowserContext();
  t.after(() => other.close().catch(() => {}));
  const second = await openPage(t, other);
  const seen = await watchSync(second);
  await signIn(second, server);
  for (const p of [page, second]) {
    await p.goto(`${server.base}/#/album/${id}`);
    await p.waitForSelector('::-p-aria(Star Tides)');
  }
  // The socket is open, so the page stops polling: no read of the feed while nothing changes.
  const deadline = Date.now() + 10_000;
  while (!seen.handshakes.includes(101) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(seen.handshakes.length > 0 && seen.handshakes.every((status) => status === 101), `the web session opens the socket: ${seen.handshakes}`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const readsBefore = seen.reads;
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.equal(seen.reads, readsBefore, 'no poll of the feed while the socket is open');

  await (await page.waitForSelector('::-p-aria(Star Tides)')).click();
  await waitForStar(second, 'Star Tides', 'true', 2000);
  const cursor = Number(server.sql('SELECT MAX(cursor) FROM sync_event'));
  assert.ok(seen.notices.includes(JSON.stringify({ cursor })), `the socket said so: ${seen.notices.join(' ')}`);
  assert.ok(seen.reads > readsBefore, 'and the page read the feed on its notice');
});

// Two pages of one browser share its cookie jar, and the server keeps only the current token of
// a session: a refresh in one page leaves the other page's token stale. The socket's cookie is the
// server's own, set with the refresh's answer, so the other page's next handshake carries the
// current token; the page cannot read or write it.
webTest("the socket's cookie is the server's, so one page's refresh leaves the other's handshake current", { tracks }, async ({ t, server, browser, page }) => {
  const second = await openPage(t, browser);
  await second.goto(`${server.base}/`);
  await second.waitForSelector('::-p-aria(Albums)');
  const socketUrl = `${server.base}/api/v2/sync/socket`;
  const jarToken = async () => (await page.cookies(socketUrl)).find((c) => c.name === 'tarnwick-socket');
  const before = await jarToken();
  assert.ok(before, 'the server set the socket cookie');
  assert.equal(before.httpOnly, true, 'out of the pages\' reach');
  assert.equal(before.path, new URL(socketUrl).pathname);
  assert.equal(await page.evaluate(() => document.cookie.includes('tarnwick-socket')), false);

  // The second page renews the session behind the first page's back.
  const renewed = await second.evaluate(async () => {
    const csrf = document.cookie.split('; ').find((c) => c.startsWith('tarnwick-csrf='))?.slice('tarnwick-csrf='.length);
    const answer = await fetch(new URL('api/v2/web/auth/refresh', document.baseURI), { method: 'POST', headers: { 'x-tarnwick-csrf': csrf ?? '' } });
    return (await answer.json()).access_token;
  });
  const after = await jarToken();
  assert.equal(after.value, renewed, 'the jar holds the token the refresh answered');
  assert.notEqual(after.value, before.value);

  // The first page, whose own token is now the refreshed-away one, opens a socket: it is taken.
  const seen = await watchSync(page);
  const opened = await page.evaluate(
    (address) =>
      new Promise((resolve) => {
        const socket = new WebSocket(address.replace(/^http/, 'ws') + '?after=0');
        socket.onopen = () => {
          socket.close();
          resolve(true);
        };
        socket.onclose = () => resolve(false);
      }),
    socketUrl,
  );
  assert.equal(opened, true, `the handshake carried the current token: ${seen.handshakes}`);
  await second.close();
});
