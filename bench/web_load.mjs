// The web client's load in a browser, measured with Chromium's performance timeline:
//   1. the size of the first load: the script and style files the shell page names (the entry,
//      its preloaded chunks, its style sheet), gzip-compressed, against the goal of 150 KB
//      together, and the bytes that came over the wire;
//   2. the requests of a cold load (empty cache, no service worker, signed in) until the album
//      grid is painted, and the time to that paint (first contentful paint, and the first frame
//      showing album tiles);
//   3. the songs list of the whole catalogue scrolled from top to bottom, frames over 50 ms
//      counted (from requestAnimationFrame and from long-animation-frame entries) and the most
//      row elements seen in the page at once.
// The catalogue is made as bench/scan_library.sh makes its corpus: tone templates retagged
// into one file per track, here 100,000 of them (ten to an album), scanned by the server itself.
// Build first (`make build`), then:
//
//     node bench/web_load.mjs [build-dir] [track-count] [music-dir]
//
// A music folder named as the third argument is kept and reused by the next run with the same
// count (generating 100,000 files takes a minute; the scan takes longer). Not part of
// `make test`: it prints figures and asserts nothing.
import { existsSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const build = path.resolve(process.argv[2] || path.join(repo, 'build'));
const count = Number(process.argv[3] || 100000);
const music = path.resolve(process.argv[4] || path.join(os.tmpdir(), `tw-web-bench-music-${count}`));
process.env.TARNWICK_SERVER_BINARY ||= path.join(build, 'tarnwick-server');
const { launchBrowser, openPage, signIn, startServer } = await import(
  path.join(repo, 'tests/e2e/web/harness.mjs')
);

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const ms = (value) => `${Math.round(value)} ms`;

function firstLoadSize(out) {
  const html = readFileSync(path.join(out, 'index.html'), 'utf8');
  const named = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  let raw = 0;
  let gzip = 0;
  const rows = [];
  for (const name of named) {
    const bytes = readFileSync(path.join(out, name));
    const packed = gzipSync(bytes, { level: 9 }).length;
    raw += bytes.length;
    gzip += packed;
    rows.push(`    ${name}: ${kb(bytes.length)} (${kb(packed)} gzip)`);
  }
  return { named, raw, gzip, rows };
}

const out = path.join(build, 'web');
if (!existsSync(path.join(out, 'index.html'))) {
  console.error(`no web build in ${out}: run make build first`);
  process.exit(1);
}
const size = firstLoadSize(out);
console.log('== first load, by the files the shell names');
console.log(size.rows.join('\n'));
console.log(`  JS + CSS: ${kb(size.raw)}, ${kb(size.gzip)} gzip-compressed (goal: under 150 KB)`);

const started = Date.now();
console.log(`== catalogue: ${count} tracks in ${music}`);
const server = await startServer({ tracks: count, keptLibrary: music, scanTimeout: 60 * 60 * 1000 });
console.log(`  generated (if needed) and scanned in ${((Date.now() - started) / 1000).toFixed(0)} s`);
// The scroll through the whole list is one long call into the page.
const browser = await launchBrowser({ protocolTimeout: 30 * 60 * 1000 });
try {
  // Sign in once, then make the next load cold: no HTTP cache, no service worker, no caches.
  const setupPage = await openPage(null, browser);
  await signIn(setupPage, server);
  await setupPage.evaluate(async () => {
    for (const registration of await navigator.serviceWorker.getRegistrations()) {
      await registration.unregister();
    }
    for (const name of await caches.keys()) {
      await caches.delete(name);
    }
  });
  await setupPage.close();

  const page = await openPage(null, browser, { timeout: 120_000 });
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  await client.send('Network.clearBrowserCache');
  const requests = [];
  const encoded = new Map();
  client.on('Network.requestWillBeSent', (event) => requests.push({ id: event.requestId, url: event.request.url }));
  client.on('Network.loadingFinished', (event) => encoded.set(event.requestId, event.encodedDataLength));
  // The first frame with album tiles: a mark set from the page's own frames.
  await page.evaluateOnNewDocument(() => {
    const watch = () => {
      if (document.querySelector('.album-grid li, [aria-label] .album-grid > *')) {
        requestAnimationFrame(() => performance.mark('album-grid-painted'));
        return;
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await page.goto(`${server.base}/#/albums`, { waitUntil: 'load' });
  await page.waitForFunction(() => performance.getEntriesByName('album-grid-painted').length > 0, { timeout: 120_000 });
  const timing = await page.evaluate(() => ({
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    grid: performance.getEntriesByName('album-grid-painted')[0].startTime,
    domContentLoaded: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
  }));
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const ofType = (test) => requests.filter((request) => test(new URL(request.url).pathname));
  const wire = (list) => list.reduce((sum, request) => sum + (encoded.get(request.id) || 0), 0);
  const assets = ofType((p) => p.startsWith('/assets/'));
  const api = ofType((p) => p.startsWith('/api/'));
  console.log('== cold load of #/albums (signed in, empty cache)');
  console.log(`  requests: ${requests.length} in all; ${assets.length} hashed files (${kb(wire(assets))} on the wire), ` +
    `${api.length} API and artwork, ${requests.length - assets.length - api.length} others (shell, icons, manifest)`);
  console.log(`  first contentful paint ${ms(timing.fcp)}, DOMContentLoaded ${ms(timing.domContentLoaded)}, ` +
    `album grid painted ${ms(timing.grid)}`);

  // The songs list, scrolled to its end a screen at a time, one step a frame.
  await page.goto(`${server.base}/#/songs`, { waitUntil: 'load' });
  const first = server.tracks[0].title;
  const last = server.tracks[server.tracks.length - 1].title;
  await page.waitForSelector(`::-p-text(${first})`);
  const scroll = await page.evaluate(async (lastTitle) => {
    const long = [];
    try {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) long.push(entry.duration);
      }).observe({ type: 'long-animation-frame', buffered: false });
    } catch {
      // Older Chromium: the requestAnimationFrame figures alone.
    }
    const candidates = [document.scrollingElement, ...document.querySelectorAll('*')].filter(
      (element) => element && element.scrollHeight > element.clientHeight + 100 &&
        (element === document.scrollingElement || /(auto|scroll)/.test(getComputedStyle(element).overflowY)),
    );
    const scroller = candidates.sort((a, b) => b.scrollHeight - a.scrollHeight)[0];
    const frames = [];
    let mostRows = 0;
    const rows = () => document.querySelectorAll('[role="listitem"], [role="row"], .song-row, li').length;
    const start = performance.now();
    let previous = start;
    const deadline = start + 15 * 60 * 1000;
    let reachedEnd = false;
    const hasLast = () => [...document.querySelectorAll('*')].some(
      (element) => element.childElementCount === 0 && element.textContent?.trim() === lastTitle);
    let bottomSince = 0;
    let bottomHeight = 0;
    while (performance.now() < deadline) {
      scroller.scrollTop += scroller.clientHeight;
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      frames.push(now - previous);
      previous = now;
      mostRows = Math.max(mostRows, rows());
      const atBottom = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
      if (!atBottom) {
        bottomSince = 0;
        continue;
      }
      if (hasLast()) {
        reachedEnd = true;
        break;
      }
      // At the bottom without the last song: its page is still coming, or the list ends
      // elsewhere (held for ten seconds at the same height).
      if (bottomSince === 0 || bottomHeight !== scroller.scrollHeight) {
        bottomSince = now;
        bottomHeight = scroller.scrollHeight;
      } else if (now - bottomSince > 10_000) {
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
      previous = performance.now();
    }
    return {
      reachedEnd,
      seconds: (performance.now() - start) / 1000,
      frames: frames.length,
      over50: frames.filter((frame) => frame > 50).length,
      worst: Math.max(...frames),
      longAnimationFrames: long.filter((duration) => duration > 50).length,
      mostRows,
      height: scroller.scrollHeight,
    };
  }, last);
  console.log(`== songs list scrolled top to bottom (${count} songs, a screen a frame)`);
  console.log(`  reached the last song (${last}): ${scroll.reachedEnd}; ${scroll.frames} frames in ${scroll.seconds.toFixed(1)} s, ` +
    `${scroll.over50} over 50 ms (worst ${ms(scroll.worst)}); long animation frames over 50 ms: ${scroll.longAnimationFrames}`);
  console.log(`  most list elements in the page at once: ${scroll.mostRows}; list height ${scroll.height} px`);
} finally {
  await browser.close();
  await server.stop();
}
