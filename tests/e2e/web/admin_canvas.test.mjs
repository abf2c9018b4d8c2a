// A canvas in a real browser: an owner places a loop on a track of a library that takes them, the
// loop plays muted behind the player while the track plays and pauses with it, is never drawn
// when the system asks for reduced motion, and goes once removed; a music video beside a track
// is offered by the player and plays from the track's page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function press(handle) {
  await handle.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await handle.click();
}

/** The backdrop's video as the page has it, or null. */
function backdrop(page) {
  return page.evaluate(() => {
    const v = document.querySelector('.tw-player .adm-c-backdrop video');
    return v ? { muted: v.muted, loop: v.loop, paused: v.paused, src: v.currentSrc || v.src } : null;
  });
}

// Looks every tenth of a second for as long as a page's own waits last (30 s): a hundred looks
// were not enough for a video to start on a machine busy with other cases.
async function until(what, check, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) assert.fail(`${what} (last seen: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

const tracks = [{ title: 'Looped', artist: 'Reel', album: 'Frames', track: 1, duration: 30 }];

webTest('a canvas placed on a track plays muted behind the player, pauses with it, respects reduced motion and goes when removed', { tracks }, async ({ t, page, server }) => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'tw-canvas-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const loop = path.join(work, 'loop.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=64x64:r=10:d=2', '-c:v', 'libvpx', '-b:v', '50k', loop]);

  const library = (await server.api('/api/v2/libraries')).body[0];
  const song = (await server.api('/api/v2/songs?limit=5')).body[0];
  await page.evaluate((id) => {
    location.hash = `#/content/track/${id}`;
  }, song.id);
  await page.waitForSelector('::-p-aria(Corrections)');
  // The library does not take canvases yet: the page offers none.
  assert.equal(await page.$('::-p-aria([name="Canvas"][role="heading"])'), null);

  execFileSync(process.env.TARNWICK_SERVER_BINARY, ['library', 'set-canvas', '--actor', server.username, '--library-id', library.id, '--accept'], {
    env: { ...process.env, TARNWICK_DATA_DIR: server.dataDir },
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('::-p-text(This track has no canvas.)');
  const chooser = await page.waitForSelector('section[aria-labelledby="adm-c-canvas-title"] input[type="file"]');
  await chooser.uploadFile(loop);
  await page.waitForSelector('::-p-text(The canvas was placed.)');
  await page.waitForSelector('.adm-c-canvas video');
  assert.equal((await server.api(`/api/v2/tracks/${song.id}/canvas-ticket`, { method: 'POST' })).status, 200);

  await page.evaluate((id) => {
    location.hash = `#/album/${id}`;
  }, song.album_id);
  await press(await page.waitForSelector('::-p-aria(Play Looped)'));
  const shown = await until('the loop plays behind the player', async () => {
    const v = await backdrop(page);
    return v && !v.paused ? v : null;
  });
  assert.equal(shown.muted, true, 'the loop is silent');
  assert.equal(shown.loop, true);
  assert.match(shown.src, /\/api\/v2\/canvas-stream\//, 'through a ticket, not the bearer');

  await press(await page.waitForSelector('.tw-player ::-p-aria(Pause)'));
  await until('the loop pauses with the music', async () => (await backdrop(page))?.paused === true);
  await press(await page.waitForSelector('.tw-player ::-p-aria(Play)'));
  await until('the loop plays again with the music', async () => (await backdrop(page))?.paused === false);

  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await until('no loop while reduced motion is asked for', async () => (await backdrop(page)) === null);
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
  await until('the loop comes back', async () => (await backdrop(page)) !== null);

  await page.evaluate((id) => {
    location.hash = `#/content/track/${id}`;
  }, song.id);
  await press(await page.waitForSelector('::-p-aria(Remove the canvas)'));
  await press(await page.waitForSelector('.confirm-bar ::-p-aria(Remove the canvas)'));
  await page.waitForSelector('::-p-text(This track has no canvas.)');
  assert.equal((await server.api(`/api/v2/tracks/${song.id}/canvas-ticket`, { method: 'POST' })).status, 404);
});

webTest('a music video found beside a track is offered by the player and plays from the track’s page, the music paused for it', { tracks }, async ({ page, server }) => {
  const [written] = server.tracks;
  // Named like the audio file beside it: the scan takes it as the track's music video.
  const clip = written.path.replace(/\.mp3$/, '.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=blue:s=64x64:r=10:d=4', '-c:v', 'libvpx', '-b:v', '50k', clip]);
  const library = (await server.api('/api/v2/libraries')).body[0];
  const scan = await server.api(`/api/v2/libraries/${library.id}/scans`, { method: 'POST' });
  assert.ok(scan.status === 202 || scan.status === 200 || scan.status === 201, `the scan starts (${scan.status})`);
  let song;
  for (let i = 0; ; i++) {
    song = (await server.api('/api/v2/songs?limit=5')).body[0];
    if (song.clip) break;
    assert.ok(i < 300, 'the scan finds the music video');
    await sleep(100);
  }

  await page.evaluate((id) => {
    location.hash = `#/album/${id}`;
  }, song.album_id);
  await press(await page.waitForSelector('::-p-aria(Play Looped)'));
  await until('the music plays', async () => page.evaluate(() => document.querySelector('audio')?.paused === false));

  // The player offers the video of what plays.
  await press(await page.waitForSelector('.tw-player ::-p-aria(Music video of Looped)'));
  await page.waitForSelector('::-p-aria([name="Looped"][role="heading"])');
  await press(await page.waitForSelector('section[aria-labelledby="adm-c-clip-title"] button'));
  const playing = await until('the music video plays', async () =>
    page.evaluate(() => {
      const v = document.querySelector('video.adm-c-clip');
      return v && v.currentTime > 0.2 ? v.currentSrc : null;
    }),
  );
  assert.match(playing, /\/api\/v2\/clip-stream\//);
  assert.equal(await page.evaluate(() => document.querySelector('audio').paused), true, 'the music paused for the video');
});
