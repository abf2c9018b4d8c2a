// The web client as the executable carries it: every built file served byte for byte with its
// media type, the page loading under its own content security policy with no error, at the root
// and behind the ingress prefix, and the service worker keeping the shell and never an API answer.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';

import { launchBrowser, openPage, signIn, startServer, test } from './harness.mjs';

const mediaTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.webmanifest': 'application/manifest+json',
  '.woff2': 'font/woff2',
};

function builtFiles(folder, prefix = '') {
  const found = [];
  for (const name of readdirSync(folder)) {
    const full = path.join(folder, name);
    const relative = prefix ? `${prefix}/${name}` : name;
    if (statSync(full).isDirectory()) {
      found.push(...builtFiles(full, relative));
    } else {
      found.push(relative);
    }
  }
  return found;
}

// Loads the client at `base`, signs in, and answers every response the page received.
async function loadSignedIn(t, browser, server, base) {
  const page = await openPage(t, browser);
  const responses = [];
  page.on('response', (response) => responses.push(response));
  await signIn(page, server, { base });
  // The generated library is on screen: the client reached the API through `base`.
  await page.waitForSelector(`::-p-text(${server.tracks[0].album})`);
  return { page, responses };
}

test('the executable serves every file of the build, as built', async (t) => {
  const out = process.env.TARNWICK_WEB_OUT;
  assert.ok(out, 'TARNWICK_WEB_OUT names the web build folder');
  const server = await startServer({ tracks: 1, setup: false });
  t.after(() => server.stop());
  const files = builtFiles(out);
  for (const required of ['index.html', 'manifest.webmanifest', 'sw.js', 'favicon.ico', 'favicon.svg',
    'apple-touch-icon.png', 'icons/icon-192.png', 'icons/icon-512.png', 'icons/maskable-512.png']) {
    assert.ok(files.includes(required), `${required} is built`);
  }
  assert.ok(files.some((name) => name.startsWith('brand/') && name.endsWith('.svg')));
  assert.ok(files.some((name) => /^assets\/main-[A-Z0-9]+\.js$/.test(name)));
  for (const name of files) {
    const response = await fetch(`${server.base}/${name}`);
    assert.equal(response.status, 200, name);
    const bytes = Buffer.from(await response.arrayBuffer());
    if (name === 'index.html') {
      // The shell page is the stored page with the root as its base.
      assert.match(bytes.toString(), /<meta name="tarnwick-base" content="">/);
    } else {
      assert.ok(bytes.equals(readFileSync(path.join(out, name))), `${name} is served as built`);
    }
    const type = mediaTypes[path.extname(name)];
    if (type) {
      assert.equal(response.headers.get('content-type').split(';')[0], type, name);
    }
    assert.equal(response.headers.get('cache-control'),
      name.startsWith('assets/') ? 'public, max-age=31536000, immutable' : 'no-cache', name);
  }
  // The page itself: one base element, the manifest, the entry script by a root-relative path,
  // no inline script or style (so its policy carries no digest).
  const index = await fetch(`${server.base}/`);
  const html = await index.text();
  assert.equal(html.match(/<meta name="tarnwick-base"/g).length, 1);
  assert.match(html, /<link rel="manifest" href="\/manifest.webmanifest">/);
  assert.match(html, /<script type="module" src="\/assets\/main-[A-Z0-9]+\.js"><\/script>/);
  assert.doesNotMatch(html, /<script(?![^>]*src=)[^>]*>/);
  assert.doesNotMatch(html, /<style/);
  assert.doesNotMatch(html, /\sstyle="/);
  assert.doesNotMatch(index.headers.get('content-security-policy'), /sha256-|unsafe/);
});

test('the page loads its files under its policy and signs in, with no error', { timeout: 300_000 }, async (t) => {
  const server = await startServer();
  let browser = null;
  // The browser closes before the server stops, so the page's late calls are not refused.
  t.after(async () => {
    await browser?.close();
    await server.stop();
  });
  browser = await launchBrowser();
  const { responses } = await loadSignedIn(t, browser, server, server.base);
  const shell = responses.find((response) => response.url() === `${server.base}/`);
  assert.ok(shell, 'the shell page was loaded');
  assert.match(shell.headers()['content-security-policy'], /^default-src 'self'; script-src 'self'; style-src 'self';/);
  const assets = responses.filter((response) => new URL(response.url()).pathname.startsWith('/assets/'));
  assert.ok(assets.some((response) => response.url().endsWith('.js')), 'the script was loaded');
  for (const response of assets) {
    assert.equal(response.status(), 200, response.url());
  }
  // Nothing outside the server itself.
  for (const response of responses) {
    assert.ok(response.url().startsWith(server.base) || response.url().startsWith('data:'), response.url());
  }
});

test('behind the ingress prefix the page loads its files and signs in through the prefix', { timeout: 300_000 }, async (t) => {
  const server = await startServer({ ingress: true });
  let browser = null;
  // The browser closes before the server stops, so the page's late calls are not refused.
  t.after(async () => {
    await browser?.close();
    await server.stop();
  });
  browser = await launchBrowser();
  const { page, responses } = await loadSignedIn(t, browser, server, server.ingressBase);
  const prefix = new URL(server.ingressBase).pathname;
  assert.equal(
    await page.$eval('meta[name="tarnwick-base"]', (meta) => meta.getAttribute('content')),
    prefix,
  );
  const origin = new URL(server.ingressBase).origin;
  const seen = () => responses.map((response) => response.url()).filter((url) => url.startsWith(origin));
  assert.ok(seen().some((url) => url.startsWith(`${server.ingressBase}/assets/`) && url.endsWith('.js')),
    'the script came through the prefix');
  assert.ok(seen().some((url) => url.startsWith(`${server.ingressBase}/api/v2/`)),
    'the API was reached through the prefix');
  // The proxy serves no manifest, so the shell under a prefix names none.
  assert.equal(await page.$('link[rel="manifest"]'), null);
  // A reload keeps the session and the prefix.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector(`::-p-text(${server.tracks[0].album})`);
  // Every address the page asked for lies under the prefix, and every file came: none leaks to
  // the proxy's root (which answers 404).
  for (const response of responses) {
    if (response.url().startsWith(origin)) {
      assert.ok(response.url().startsWith(`${server.ingressBase}/`), `${response.url()} is under the prefix`);
      if (new URL(response.url()).pathname.startsWith(`${prefix}/assets/`)) {
        assert.equal(response.status(), 200, response.url());
      }
    }
  }
});

test('the service worker registers, keeps the shell and hashed files, and never an API answer', { timeout: 300_000 }, async (t) => {
  const server = await startServer();
  let browser = null;
  // The browser closes before the server stops, so the page's late calls are not refused.
  t.after(async () => {
    await browser?.close();
    await server.stop();
  });
  browser = await launchBrowser();
  const { page } = await loadSignedIn(t, browser, server, server.base);
  const scope = await page.evaluate(async () => (await navigator.serviceWorker.ready).scope);
  assert.equal(scope, `${server.base}/`);
  // A load under the worker's control: the page and the API answers it fetches pass through it.
  const apiResponses = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname.startsWith('/api/')) {
      apiResponses.push(response);
    }
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector(`::-p-text(${server.tracks[0].album})`);
  assert.ok(await page.evaluate(() => navigator.serviceWorker.controller !== null), 'the page is controlled');
  await page.goto(`${server.base}/#/songs`, { waitUntil: 'load' });
  await page.waitForSelector(`::-p-text(${server.tracks[0].title})`);
  assert.ok(apiResponses.length > 0, 'the page asked the API');
  for (const response of apiResponses) {
    assert.equal(response.fromServiceWorker(), false, `${response.url()} came from the network`);
  }
  const cached = await page.evaluate(async () => {
    const urls = [];
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      for (const request of await cache.keys()) {
        urls.push(request.url);
      }
    }
    return urls;
  });
  const script = await page.$eval('script[type="module"]', (element) => element.src);
  assert.ok(cached.includes(`${server.base}/`), `the shell is kept (${cached.join(', ')})`);
  assert.ok(cached.includes(script), 'the entry script is kept');
  for (const url of cached) {
    const pathname = new URL(url).pathname;
    assert.ok(pathname === '/' || pathname.startsWith('/assets/'), `${url} is the shell or a hashed file`);
  }
});
