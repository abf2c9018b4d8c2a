// Podcasts and radio in the browser: subscribe to a feed by its address, download an episode and
// play it; a feed the server may not fetch is refused with the reason in words; a radio station
// is added, played from its own address, edited and deleted. The server fetches feeds
// only from public addresses, so the test runs in a network namespace of its own where a public
// address (on the loopback device) is a host this file serves the feed from.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { makeLibrary, webTest } from './harness.mjs';

const feedHost = '1.2.3.4';
const inside = process.env.TARNWICK_PODCAST_NETNS === '1';

if (!inside) {
  // The same file again, inside a new network namespace with the feed host's address on it.
  // This outer case is node:test's own, outside the harness's shares: every ctest entry of the
  // file runs it, and the run inside (which inherits TARNWICK_WEB_SHARD) takes that entry's cases.
  test('the podcast tests, in a network namespace with a public feed host', { timeout: 600_000 }, async (t) => {
    const self = fileURLToPath(import.meta.url);
    const script = `ip link set lo up && ip addr add ${feedHost}/32 dev lo && exec "$0" --test "$1"`;
    const args = [...(process.getuid?.() === 0 ? [] : ['--map-root-user']), '--net', '--', 'sh', '-c', script, process.execPath, self];
    // A test runner of its own in there: the outer runner's child protocol stays out.
    const env = { ...process.env, TARNWICK_PODCAST_NETNS: '1' };
    delete env.NODE_TEST_CONTEXT;
    // The run's shared browser is outside the namespace, where this server cannot be reached:
    // the cases in there start a browser of their own.
    delete env.TARNWICK_WEB_BROWSER;
    const child = spawn('unshare', args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const code = await new Promise((resolve) => {
      child.on('error', (error) => {
        output += String(error);
        resolve(-1);
      });
      child.on('close', resolve);
    });
    assert.equal(code, 0, `the podcast tests failed inside their namespace:\n${output}`);
    // A runner that found nothing to run also ends well: the tests must have run, and passed.
    assert.match(output, /^# pass [1-9]/m, `no podcast test ran inside the namespace:\n${output}`);
    assert.match(output, /^# fail 0$/m, output);
    for (const line of output.split('\n').filter((l) => /^(not )?ok /.test(l))) t.diagnostic(line);
  });
} else {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // A feed with two episodes, the newer one an MP3 this host serves.
  async function feedServer() {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'tw-web-feed-'));
    const [episode] = await makeLibrary(dir, [{ title: 'Episode One', artist: 'Host', album: 'Show', duration: 6 }]);
    const audio = readFileSync(episode.path);
    let radioRequests = 0;
    const server = http.createServer((request, response) => {
      const base = `http://${feedHost}:${server.address().port}`;
      if (request.url === '/feed.xml') {
        response.writeHead(200, { 'content-type': 'application/rss+xml' });
        response.end(`<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
  <channel>
    <title>Harbour Talk</title>
    <link>${base}/</link>
    <description>Conversations by the water.</description>
    <item>
      <title>The first conversation</title>
      <guid>harbour-1</guid>
      <pubDate>Mon, 01 Dec 2025 08:00:00 GMT</pubDate>
      <itunes:duration>00:00:06</itunes:duration>
      <description>Where it all started.</description>
      <enclosure url="${base}/one.mp3" length="${audio.length}" type="audio/mpeg"/>
    </item>
  </channel>
</rss>`);
      } else if (request.url === '/radio.mp3') {
        radioRequests++;
        response.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': audio.length });
        response.end(audio);
      } else if (request.url === '/one.mp3') {
        response.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': audio.length });
        response.end(audio);
      } else {
        response.writeHead(404);
        response.end();
      }
    });
    await new Promise((resolve) => server.listen(0, feedHost, resolve));
    return {
      url: `http://${feedHost}:${server.address().port}/feed.xml`,
      radio: `http://${feedHost}:${server.address().port}/radio.mp3`,
      radioRequests: () => radioRequests,
      stop: () => {
        server.close();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  }

  const options = { tracks: 2, env: { TARNWICK_PODCASTS: 'true' } };

  webTest('a feed is subscribed to by its address, an episode downloaded and played from the channel page', options, async ({ t, server, page }) => {
    const feed = await feedServer();
    t.after(() => feed.stop());
    await page.goto(`${server.base}/#/podcasts`);
    await (await page.waitForSelector('::-p-aria(Feed address)')).type(feed.url);
    await (await page.waitForSelector('::-p-aria(Subscribe)')).click();
    // The newest episodes across channels show on the podcasts page too.
    await page.waitForSelector('ul[aria-label="Newest episodes"] ::-p-text(The first conversation)');
    const channel = await page.waitForSelector('ul[aria-label="Channels"] ::-p-text(Harbour Talk)');
    // (Through the link itself: the "Subscribed" notice may still lie over the list.)
    await channel.evaluate((el) => el.closest('a').click());
    await page.waitForSelector('h1 ::-p-text(Harbour Talk)');
    await page.waitForSelector('::-p-text(The first conversation)');

    await (await page.waitForSelector('::-p-aria(Download The first conversation)')).click();
    // The page looks again while the download runs, and offers to play once it is stored.
    const play = await page.waitForSelector('::-p-aria(Play The first conversation)', { timeout: 60_000 });
    await play.click();
    const heard = await (async () => {
      for (let i = 0; i < 100; i++) {
        const state = await page.evaluate(() => {
          const el = document.querySelector('audio');
          return el ? { time: el.currentTime, paused: el.paused, src: el.currentSrc } : null;
        });
        if (state && state.time > 1 && !state.paused) return state;
        await sleep(200);
      }
      return null;
    })();
    assert.ok(heard, 'the episode plays in the player');
    await page.waitForSelector('section[aria-label="Playback"] ::-p-text(The first conversation)');

    // Marked as played: the server keeps it as this account's position, and the page says so.
    await page.evaluate(() => document.querySelector('audio')?.pause());
    await (await page.waitForSelector('::-p-aria(Mark The first conversation as played)')).click();
    await page.waitForSelector('::-p-text(Played)');
    const overview = await server.api('/api/v2/podcasts');
    const id = overview.body.channels[0].id;
    const detail = await server.api(`/api/v2/podcasts/${id}`);
    const episode = detail.body.episodes[0];
    assert.equal(episode.status, 'completed');
    assert.ok(episode.position_ms >= 5000, `the position is near the end (${episode.position_ms})`);

    // Deleted, the episode goes (and a refresh of the feed does not bring it back); unsubscribed,
    // the channel goes.
    page.on('dialog', (dialog) => void dialog.accept());
    await (await page.waitForSelector('::-p-aria(Delete The first conversation)')).click();
    await page.waitForSelector('::-p-text(No episodes.)');
    assert.equal((await server.api(`/api/v2/podcasts/${id}`)).body.episodes.length, 0);
    await (await page.waitForSelector('::-p-aria(Unsubscribe)')).click();
    await page.waitForSelector('::-p-text(No channels yet.)');
    assert.deepEqual((await server.api('/api/v2/podcasts')).body.channels, []);
  });

  webTest('a feed on a private address is refused with the reason in words, and nothing is subscribed', options, async ({ server, page }) => {
    await page.goto(`${server.base}/#/podcasts`);
    await (await page.waitForSelector('::-p-aria(Feed address)')).type('http://127.0.0.1:9/feed.xml');
    await (await page.waitForSelector('::-p-aria(Subscribe)')).click();
    const note = await page.waitForSelector('#subscribe-error');
    const text = await note.evaluate((el) => el.textContent);
    assert.match(text, /may not fetch from that address/);
    const overview = await server.api('/api/v2/podcasts');
    assert.equal(overview.body.channels.length, 0);
  });

  webTest('a radio station is added, played straight from its address, edited and deleted', options, async ({ t, server, page }) => {
    const host = await feedServer();
    t.after(() => host.stop());
    page.on('dialog', (dialog) => void dialog.accept());
    await page.goto(`${server.base}/#/radio`);
    await page.waitForSelector('::-p-text(No stations yet)');
    await (await page.waitForSelector('::-p-aria(Add a station)')).click();
    await (await page.waitForSelector('::-p-aria(New station) ::-p-aria(Name)')).type('Harbour FM');
    await (await page.waitForSelector('::-p-aria(New station) ::-p-aria(Stream address)')).type(host.radio);
    await (await page.waitForSelector('::-p-aria(New station) ::-p-aria(Save)')).click();
    await (await page.waitForSelector('::-p-aria(Play Harbour FM)')).click();
    await page.waitForSelector('::-p-aria(Stop Harbour FM)');
    for (let i = 0; i < 50 && host.radioRequests() === 0; i++) await sleep(100);
    assert.ok(host.radioRequests() > 0, 'the browser fetched the stream from the station itself');
    await (await page.waitForSelector('::-p-aria(Stop Harbour FM)')).click();

    await (await page.waitForSelector('::-p-aria(Edit Harbour FM)')).click();
    const name = await page.waitForSelector('::-p-aria(Edit Harbour FM) ::-p-aria(Name)');
    await name.click({ clickCount: 3 });
    await name.type('Harbour Radio');
    await (await page.waitForSelector('::-p-aria(Edit Harbour FM) ::-p-aria(Save)')).click();
    await page.waitForSelector('::-p-aria(Play Harbour Radio)');
    const stations = await server.api('/api/v2/radio-stations');
    assert.deepEqual(stations.body.map((s) => [s.name, s.stream_url]), [['Harbour Radio', host.radio]]);

    await (await page.waitForSelector('::-p-aria(Delete Harbour Radio)')).click();
    await page.waitForSelector('::-p-text(No stations yet)');
    assert.deepEqual((await server.api('/api/v2/radio-stations')).body, []);
  });
}
