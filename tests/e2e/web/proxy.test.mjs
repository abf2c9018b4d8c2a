// The server behind Debian's nginx, set up exactly as docs/deploy.md says: the site file
// packaging/nginx/tarnwick.conf (only its ports and upstream address changed, plain HTTP) and
// TARNWICK_PUBLIC_URL naming the proxy. Everything goes through the proxy: the first-run setup,
// the web client's sign-in and a track that plays, the sync socket (a WebSocket upgrade), a share
// page that plays in a browser with no session, a 50 MiB upload chunk, and a Subsonic player's
// ping and stream.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, signIn, startServer, test } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const siteFile = path.resolve(here, '../../../packaging/nginx/tarnwick.conf');
const chunkBytes = 50 * 1024 * 1024;

const tracks = [
  { title: 'Upstream', artist: 'The Forwarders', album: 'Proxied', duration: 8 },
  { title: 'Keepalive', artist: 'The Forwarders', album: 'Proxied', duration: 8 },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, timeout = 20_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A loopback port nobody listens on at this moment; nginx may still lose it to another process
// before it binds, so startNginx tries again on another.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The documented site file with its listen lines on `port` and its upstream on `upstream`; each
// line the guide tells the reader to change must be there once, so an edit of the file that
// this test no longer follows fails here rather than testing something else.
function templatedSite(port, upstream) {
  const text = readFileSync(siteFile, 'utf8');
  const edits = [
    [/^(\s*)server 127\.0\.0\.1:4533;$/m, `$1server ${upstream};`],
    [/^(\s*)listen 80;$/m, `$1listen 127.0.0.1:${port};`],
    [/^\s*listen \[::\]:80;\n/m, ''],
  ];
  let site = text;
  for (const [pattern, replacement] of edits) {
    assert.equal((text.match(new RegExp(pattern.source, 'gm')) ?? []).length, 1, `the site file has ${pattern} once`);
    site = site.replace(pattern, replacement);
  }
  return site;
}

// Debian's nginx as a child of the test, in the foreground, with a prefix, temporary folders and
// logs of its own. As root (CI) its workers would switch to `nobody`, who cannot enter the
// temporary folders made here: they run as the test's own user instead. It starts before the
// server (whose TARNWICK_PUBLIC_URL names its port) with an upstream where nothing listens, and
// `retarget` then points it at the server and reloads it.
async function startNginx() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-nginx-'));
  for (const sub of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) mkdirSync(path.join(dir, sub));
  const user = process.getuid?.() === 0 ? 'user root root;\n' : '';
  writeFileSync(
    path.join(dir, 'nginx.conf'),
    `${user}worker_processes 1;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
    access_log ${dir}/access.log;
    client_body_temp_path ${dir}/body;
    proxy_temp_path ${dir}/proxy;
    fastcgi_temp_path ${dir}/fastcgi;
    uwsgi_temp_path ${dir}/uwsgi;
    scgi_temp_path ${dir}/scgi;
    include ${dir}/tarnwick.conf;
}
`,
  );
  const binary = '/usr/sbin/nginx';
  const args = ['-p', dir, '-e', `${dir}/error.log`, '-c', `${dir}/nginx.conf`];
  let output = '';
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const site = (upstream) => writeFileSync(path.join(dir, 'tarnwick.conf'), templatedSite(port, upstream));
    site('127.0.0.1:9');
    execFileSync(binary, ['-t', '-q', ...args], { stdio: 'pipe' });
    const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const listening = await until('nginx to listen', async () => {
      if (child.exitCode !== null) return 'exited';
      return fetch(`${base}/health`).then(() => 'listening', () => null);
    });
    if (listening === 'exited') {
      assert.ok(attempt < 5, `nginx did not start: ${output}`);
      continue;
    }
    return {
      base,
      port,
      dir,
      log: () => `${output}${readFileSync(path.join(dir, 'error.log'), 'utf8')}`,
      async retarget(upstream) {
        site(upstream);
        child.kill('SIGHUP');
        await until('nginx to reach the server', () =>
          fetch(`${base}/health`).then((answer) => answer.status === 200, () => false),
        );
      },
      async stop() {
        if (child.exitCode === null) {
          child.kill('SIGQUIT');
          const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
          await exited;
          clearTimeout(timer);
        }
        rmSync(dir, { recursive: true, force: true });
      },
    };
  }
}

// Watches a page's sync socket through the browser's protocol: its address and handshake status.
async function watchSocket(page) {
  const seen = { urls: [], handshakes: [] };
  const ids = new Set();
  const cdp = await page.target().createCDPSession();
  cdp.on('Network.webSocketCreated', ({ requestId, url }) => {
    if (new URL(url).pathname === '/api/v2/sync/socket') {
      ids.add(requestId);
      seen.urls.push(url);
    }
  });
  cdp.on('Network.webSocketHandshakeResponseReceived', ({ requestId, response }) => {
    if (ids.has(requestId)) seen.handshakes.push(response.status);
  });
  await cdp.send('Network.enable');
  return seen;
}

function audioState(page) {
  return page.evaluate(() => {
    const audio = document.querySelector('audio');
    return audio ? { time: audio.currentTime, paused: audio.paused, src: audio.currentSrc } : null;
  });
}

async function plays(page, title) {
  // The element's own click: at the test browser's window height the album's first row sits
  // under the fixed player bar, which would take a pointer's click.
  await (await page.waitForSelector(`::-p-aria(Play ${title})`)).evaluate((el) => el.click());
  return until(`${title} to play`, async () => {
    const state = await audioState(page);
    return state && !state.paused && state.time > 0.5 ? state : null;
  });
}

test('behind nginx with the documented site file, every path a client takes works', { timeout: 300_000 }, async (t) => {
  const nginx = await startNginx();
  let server = null;
  let browser = null;
  // The browser goes first: a page left open would log the refused requests of its timers.
  t.after(async () => {
    await browser?.close();
    await nginx.stop();
    await server?.stop();
  });
  const { port } = nginx;
  const [started, launched] = await Promise.allSettled([
    startServer({
      tracks,
      setup: false,
      fresh: false,
      qualityAnalysis: false,
      env: {
        TARNWICK_PUBLIC_URL: nginx.base,
        TARNWICK_TRUSTED_PROXIES: '127.0.0.1/32',
        TARNWICK_UPLOAD_CHUNK_BYTES: String(chunkBytes),
      },
    }),
    launchBrowser(),
  ]);
  server = started.status === 'fulfilled' ? started.value : null;
  browser = launched.status === 'fulfilled' ? launched.value : null;
  if (!server || !browser) throw started.status === 'rejected' ? started.reason : launched.reason;
  await nginx.retarget(server.base.replace('http://', ''));
  const proxy = nginx;
  const via = (p) => `${proxy.base}${p}`;

  // Setup through the proxy, with the proxy's address as the Origin the server now expects.
  const setup = await fetch(via('/api/v2/setup'), {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: proxy.base },
    body: JSON.stringify({ username: server.username, password: server.password, setup_token: server.setupToken() }),
  });
  assert.equal(setup.status, 201, await setup.text());
  await server.waitForScan();

  // The JSON API as a script uses it through the proxy.
  const login = await fetch(via('/api/v2/auth/login'), {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: server.username, password: server.password, device_name: 'proxy test' }),
  });
  assert.equal(login.status, 200, await login.clone().text());
  const bearer = { authorization: `Bearer ${(await login.json()).access_token}` };
  const api = async (p, init = {}) => {
    const answer = await fetch(via(p), {
      ...init,
      headers: { ...bearer, ...(init.body && !(init.body instanceof Uint8Array) ? { 'content-type': 'application/json' } : {}), ...(init.headers ?? {}) },
    });
    const text = await answer.text();
    return { status: answer.status, body: text ? JSON.parse(text) : null };
  };
  const songs = (await api('/api/v2/songs?limit=10')).body;
  const list = Array.isArray(songs) ? songs : songs.items;
  assert.equal(list.length, tracks.length);

  // The web client: sign-in, a track that plays from a stream through the proxy, the sync socket.
  const page = await openPage(t, browser);
  const socket = await watchSocket(page);
  await signIn(page, server, { base: proxy.base });
  await page.evaluate((album) => {
    location.hash = `#/album/${album}`;
  }, list[0].album_id);
  const played = await plays(page, 'Upstream');
  assert.ok(played.src.startsWith(`${proxy.base}/api/v2/stream/`), `the audio comes through the proxy: ${played.src}`);
  await until('the sync socket to open', () => socket.handshakes.includes(101));
  assert.ok(socket.urls.every((url) => url.startsWith(`ws://127.0.0.1:${port}/`)), socket.urls.join(' '));
  await page.evaluate(() => document.querySelector('audio')?.pause());

  // A share: its link is on the public address, and it plays in a browser with no session.
  const share = await api('/api/v2/shares', { method: 'POST', body: JSON.stringify({ track_ids: [list[0].id] }) });
  assert.equal(share.status, 201, JSON.stringify(share.body));
  assert.match(share.body.url, new RegExp(`^${proxy.base}/share/`));
  const visitor = await launchBrowser();
  t.after(() => visitor.close());
  const guest = await openPage(t, visitor);
  assert.equal((await guest.goto(share.body.url, { waitUntil: 'load' })).status(), 200);
  const shared = await plays(guest, list[0].title);
  assert.ok(shared.src.startsWith(`${proxy.base}/share/`), shared.src);
  await guest.evaluate(() => document.querySelector('audio')?.pause());

  // A 50 MiB upload chunk passes nginx's body limit and reaches the server whole.
  const library = (await api('/api/v2/libraries')).body;
  const libraryId = (Array.isArray(library) ? library : library.items)[0].id;
  const opened = await api(`/api/v2/libraries/${libraryId}`, { method: 'PATCH', body: JSON.stringify({ accepts_uploads: true }) });
  assert.ok(opened.status < 300, JSON.stringify(opened));
  const bytes = new Uint8Array(chunkBytes);
  for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 0xff;
  const offer = await api(`/api/v2/libraries/${libraryId}/uploads`, {
    method: 'POST',
    body: JSON.stringify({ offers: [{ full_hash: 'a'.repeat(64), size_bytes: chunkBytes * 2, extension: 'flac' }] }),
  });
  assert.equal(offer.status, 200, JSON.stringify(offer.body));
  const sessionId = JSON.stringify(offer.body).match(/"session_id":"([0-9a-f-]+)"/)?.[1];
  assert.ok(sessionId, JSON.stringify(offer.body));
  const chunk = await api(`/api/v2/uploads/${sessionId}/chunks/0`, {
    method: 'PUT',
    headers: { 'content-type': 'application/octet-stream' },
    body: bytes,
  });
  assert.equal(chunk.status, 200, `${JSON.stringify(chunk.body)}\n${proxy.log()}`);
  assert.equal(chunk.body.received_bytes, chunkBytes, JSON.stringify(chunk.body));

  // A Subsonic player: ping, and a stream that ffprobe reads as audio of the track's length.
  const credential = await api(`/api/v2/admin/users/${server.username}/subsonic-credential`, {
    method: 'PUT',
    body: JSON.stringify({ password: 'subsonic secret' }),
  });
  assert.ok(credential.status < 300, JSON.stringify(credential));
  const salt = 'c0ffee42';
  const token = createHash('md5').update(`subsonic secret${salt}`).digest('hex');
  const auth = `u=${server.username}&t=${token}&s=${salt}&v=1.16.1&c=proxytest&f=json`;
  const ping = await (await fetch(via(`/rest/ping.view?${auth}`))).json();
  assert.equal(ping['subsonic-response'].status, 'ok', JSON.stringify(ping));
  const stream = await fetch(via(`/rest/stream.view?${auth}&id=${list[0].id}`));
  assert.equal(stream.status, 200);
  const streamed = path.join(proxy.dir, 'streamed');
  writeFileSync(streamed, Buffer.from(await stream.arrayBuffer()));
  const probed = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json', streamed], { encoding: 'utf8' }),
  );
  assert.equal(probed.streams[0].codec_type, 'audio');
  assert.ok(Math.abs(Number(probed.format.duration) - 8) < 1, JSON.stringify(probed));
});
