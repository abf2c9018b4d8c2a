// The offline shell: the service worker keeps the page shell and the hashed files, so the client
// opens when the server cannot be reached and says so, and comes back by itself when it can; it
// keeps no API answer, media or artwork; and a new build's shell replaces the old one at the
// next load. The browser reaches the server through a small proxy on a port of its own, which
// the test closes (connections refused, as from a stopped server) and opens again on the same
// address, and which can play a new build by changing the page and the service worker's build
// name on their way through.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { openPage, signIn, webTest } from './harness.mjs';

function proxy(target) {
  const upstream = new URL(target);
  const state = { build: null, server: null, port: 0, sockets: new Set() };
  const rewritten = (path) => state.build !== null && (path === '/' || path === '/index.html' || path === '/sw.js');
  const handle = (request, response) => {
    const path = request.url.split('?')[0];
    const headers = { ...request.headers };
    const rewrite = rewritten(path);
    if (rewrite) {
      // A body the test changes comes whole and plain.
      delete headers['accept-encoding'];
      delete headers['if-none-match'];
      delete headers['if-modified-since'];
    }
    const forward = http.request(
      { host: upstream.hostname, port: upstream.port, method: request.method, path: request.url, headers },
      (answer) => {
        if (!rewrite || answer.statusCode !== 200) {
          response.writeHead(answer.statusCode, answer.headers);
          answer.pipe(response);
          return;
        }
        const chunks = [];
        answer.on('data', (chunk) => chunks.push(chunk));
        answer.on('end', () => {
          let text = Buffer.concat(chunks).toString('utf8');
          text =
            path === '/sw.js'
              ? text.replace(/const BUILD = "([^"]*)";/, `const BUILD = "$1-${state.build}";`)
              : text.replace('<title>Tarnwick</title>', `<title>Tarnwick</title>\n<meta name="test-build" content="${state.build}">`);
          const out = { ...answer.headers };
          delete out['content-length'];
          delete out.etag;
          delete out['last-modified'];
          response.writeHead(200, { ...out, 'content-length': Buffer.byteLength(text) });
          response.end(text);
        });
      },
    );
    forward.on('error', () => response.destroy());
    request.pipe(forward);
  };
  // The sync socket passes through as bytes.
  const upgrade = (request, socket, head) => {
    const far = net.connect(Number(upstream.port), upstream.hostname, () => {
      const lines = [`${request.method} ${request.url} HTTP/1.1`];
      for (let i = 0; i < request.rawHeaders.length; i += 2) lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
      far.write(lines.join('\r\n') + '\r\n\r\n');
      if (head.length) far.write(head);
      socket.pipe(far).pipe(socket);
    });
    for (const end of [far, socket]) {
      state.sockets.add(end);
      end.on('close', () => state.sockets.delete(end));
      end.on('error', () => {
        far.destroy();
        socket.destroy();
      });
    }
  };
  return {
    get base() {
      return `http://127.0.0.1:${state.port}`;
    },
    async open() {
      const server = http.createServer(handle);
      server.on('upgrade', upgrade);
      server.on('connection', (socket) => {
        state.sockets.add(socket);
        socket.on('close', () => state.sockets.delete(socket));
      });
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(state.port, '127.0.0.1', resolve);
      });
      state.port = server.address().port;
      state.server = server;
    },
    // From here on every connection is refused, and those open are cut.
    async close() {
      const server = state.server;
      state.server = null;
      if (!server) return;
      const closed = new Promise((resolve) => server.close(resolve));
      for (const socket of state.sockets) socket.destroy();
      await closed;
    },
    newBuild(name) {
      state.build = name;
    },
  };
}

// What the service worker's caches hold, as paths.
function cachedPaths(page) {
  return page.evaluate(async () => {
    const out = {};
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      out[name] = (await cache.keys()).map((request) => new URL(request.url).pathname);
    }
    return out;
  });
}

async function controlled(page) {
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20_000 });
}

const unreachable = [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /WebSocket connection to .* failed/];

webTest(
  'the shell opens while the server cannot be reached, says so, and recovers when it is back',
  { tracks: 2, signIn: false, allowConsole: unreachable },
  async ({ t, server, page }) => {
    const way = proxy(server.base);
    await way.open();
    t.after(() => way.close());
    await signIn(page, server, { base: way.base });
    await controlled(page);
    // A view that asks the API and artwork for its answers.
    await page.goto(`${way.base}/#/songs`);
    await page.waitForSelector('::-p-text(Song 00001)');

    const stored = await cachedPaths(page);
    const names = Object.keys(stored);
    assert.equal(names.length, 1, `one build's cache: ${names}`);
    const paths = stored[names[0]];
    assert.ok(paths.includes('/'), 'the shell is kept');
    assert.ok(paths.some((p) => /^\/assets\/main-.*\.js$/.test(p)), 'the entry script is kept');
    const foreign = paths.filter((p) => p !== '/' && !p.startsWith('/assets/'));
    assert.deepEqual(foreign, [], 'nothing but the shell and the hashed files');

    await way.close();
    await page.reload({ waitUntil: 'load' });
    // The shell stands and says the server cannot be reached.
    const banner = await page.waitForSelector('.offline-banner[role="alert"]', { timeout: 20_000 });
    assert.match(await banner.evaluate((el) => el.textContent), /connection to the server was lost/);
    await page.waitForSelector('[role="alert"] ::-p-text(could not be reached)');
    // An API call is not answered from a cache.
    const apiCall = await page.evaluate(() => fetch('/api/v2/setup').then(() => 'answered', () => 'failed'));
    assert.equal(apiCall, 'failed');
    const media = await page.evaluate(() => fetch('/api/v2/artwork/anything').then(() => 'answered', () => 'failed'));
    assert.equal(media, 'failed');

    // The server is back on the same address: the client finds it and signs in again from its
    // cookie, without a reload.
    await way.open();
    await page.waitForFunction(() => !document.querySelector('.offline-banner'), { timeout: 30_000 });
    await page.waitForSelector('nav ::-p-aria(Albums)', { timeout: 30_000 });
    assert.equal(await page.$('input[type="password"]'), null, 'no sign-in form');
  },
);

webTest(
  'a new build replaces the kept shell at the next load',
  { tracks: 1, signIn: false, allowConsole: unreachable },
  async ({ t, server, page }) => {
    const way = proxy(server.base);
    await way.open();
    t.after(() => way.close());
    await signIn(page, server, { base: way.base });
    await controlled(page);
    const first = Object.keys(await cachedPaths(page));
    assert.equal(first.length, 1);

    way.newBuild('two');
    // The next load already has the new build's page: page loads ask the network first.
    await page.reload({ waitUntil: 'load' });
    assert.equal(await page.$eval('meta[name="test-build"]', (m) => m.content), 'two');
    // Its worker takes over and drops the old build's cache.
    await page.waitForFunction(
      async (old) => {
        const names = await caches.keys();
        return names.length === 1 && names[0] !== old && names[0].endsWith('-two');
      },
      { timeout: 30_000, polling: 200 },
      first[0],
    );
    // Offline, the kept shell is the new one.
    await way.close();
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.offline-banner[role="alert"]', { timeout: 20_000 });
    assert.equal(await page.$eval('meta[name="test-build"]', (m) => m.content), 'two');
  },
);
