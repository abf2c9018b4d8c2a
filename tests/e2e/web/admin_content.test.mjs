// Content administration in a real browser, against the real server: a track's title corrected
// from its page and seen on the album page, then reverted to the file's own; joined credits split
// and the split removed, each saying first what it will change; the quality list filtered by
// verdict and one file's verdict with its spectrogram; a person's shares edited, copied and
// deleted; a lyrics sheet uploaded and removed; an artist's portrait uploaded and dropped; a
// FLAC file made from a lossy source measured, listed first and shown with its spectrum.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` (an async function answering a truthy value when done) for up to ten seconds. */
async function eventually(what, check) {
  let last;
  for (let i = 0; i < 100; i++) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(`${what} (last seen: ${JSON.stringify(last)})`);
}

/** Clicks an element once it is in the middle of the view, clear of the player bar at the bottom. */
async function press(handle, options = {}) {
  await handle.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await handle.click(options);
}

async function go(page, hash) {
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
}

async function albumTitles(page) {
  return page.$$eval('.song-title', (els) => els.map((el) => el.textContent.trim()));
}

const catalogue = [
  { title: 'Alpha', artist: 'Ann', album: 'One', track: 1, year: 2001, duration: 4 },
  { title: 'Beta', artist: 'Ann, Bob', album: 'One', track: 2, duration: 4 },
  { title: 'Gamma', artist: 'Cy', album: 'Two', track: 1, duration: 4 },
];

async function trackByTitle(server, title) {
  const songs = (await server.api('/api/v2/songs?limit=50')).body;
  const song = songs.find((s) => s.title === title);
  assert.ok(song, `the track ${title} is in the catalogue`);
  return song;
}

webTest('a title corrected on the track page shows on the album page, and its revert gives the file’s title back', { tracks: catalogue }, async ({ page, server }) => {
  const alpha = await trackByTitle(server, 'Alpha');
  await go(page, `#/content/track/${alpha.id}`);
  const title = await page.waitForSelector('::-p-aria(Title)');
  // The file's own value stands beside the field.
  await page.waitForSelector('::-p-text(In the file: Alpha)');
  await press(title, { clickCount: 3 });
  await title.type('Alpha (live)');
  await press(await page.waitForSelector('::-p-aria(Save the corrections)'));
  await page.waitForSelector('::-p-aria(Revert Title)');

  const overrides = (await server.api(`/api/v2/tracks/${alpha.id}/overrides`)).body;
  assert.equal(overrides.overrides.title, 'Alpha (live)');
  // Only what was changed is corrected: the other fields stay the file's, lists included.
  for (const [key, value] of Object.entries(overrides.overrides)) {
    if (key !== 'title') assert.equal(value, null, `${key} is not corrected`);
  }
  assert.equal(overrides.source.title, 'Alpha', 'the file keeps its own title');

  await press(await page.waitForSelector('::-p-aria(One)'));
  await page.waitForSelector('::-p-aria(Play Alpha \\(live\\))');
  const corrected = await albumTitles(page);
  assert.ok(corrected.includes('Alpha (live)') && !corrected.includes('Alpha'), corrected.join(' | '));

  await go(page, `#/content/track/${alpha.id}`);
  await press(await page.waitForSelector('::-p-aria(Revert Title)'));
  await eventually('the title correction is gone', async () => (await server.api(`/api/v2/tracks/${alpha.id}/overrides`)).body.overrides.title === null);
  await page.waitForFunction(() => !document.querySelector('.adm-c-badge'));
  assert.equal(await page.$eval('#adm-c-f-title', (el) => el.value), 'Alpha', 'the form shows the file’s title again');

  await press(await page.waitForSelector('::-p-aria(One)'));
  await page.waitForSelector('::-p-aria(Play Alpha)');
  const reverted = await albumTitles(page);
  assert.ok(reverted.includes('Alpha') && !reverted.includes('Alpha (live)'), reverted.join(' | '));
});

webTest('a joined credit is split after saying what changes, and removing the split joins it again', { tracks: catalogue }, async ({ page, server }) => {
  const lib = (await server.api('/api/v2/libraries')).body[0].id;
  await go(page, '#/content/attention');
  // The lists with their counts, from this fixture: one joined credit, two tracks without a year.
  const counts = await eventually('the twelve lists are shown', async () => {
    const list = await page.$$eval('.adm-c-categories button', (els) => els.map((el) => el.getAttribute('aria-label')));
    return list.length === 12 ? list : null;
  });
  assert.ok(counts.includes('Joined credits to split (1)'), counts.join(' | '));
  assert.ok(counts.includes('No year (2)'), counts.join(' | '));
  assert.ok(counts.includes('No cover (3)'), counts.join(' | '));
  await press(await page.waitForSelector('::-p-aria([name="No year (2)"][role="button"])'));
  await page.waitForSelector('[aria-label="No year"] ::-p-aria(Beta)');
  const noYear = await page.$$eval('[aria-label="No year"] .adm-c-list a', (els) => els.map((el) => el.textContent).sort());
  assert.deepEqual(noYear, ['Beta', 'Gamma']);

  await press(await page.waitForSelector('::-p-aria([name="Joined credits to split (1)"][role="button"])'));
  await press(await page.waitForSelector('::-p-aria(Split Ann, Bob)'));
  const says = await (await page.waitForSelector('.confirm-bar p')).evaluate((el) => el.textContent);
  assert.match(says, /Its one track will credit Ann, Bob instead of “Ann, Bob”/);
  assert.match(says, /already there: Ann\./);
  assert.match(says, /New artists: Bob\./);
  assert.equal((await server.api(`/api/v2/libraries/${lib}/credit-decisions`)).body.length, 0, 'nothing is decided before the confirmation');
  await press(await page.waitForSelector('::-p-aria(Split it)'));

  await page.waitForSelector('::-p-text(“Ann, Bob” split into Ann, Bob)');
  const decisions = (await server.api(`/api/v2/libraries/${lib}/credit-decisions`)).body;
  assert.equal(decisions.length, 1);
  assert.equal(decisions[0].decision, 'split');
  assert.deepEqual(decisions[0].parts, ['Ann', 'Bob']);
  const beta = await trackByTitle(server, 'Beta');
  assert.deepEqual(beta.artists.map((a) => a.name), ['Ann', 'Bob']);
  await page.waitForSelector('::-p-text(No joined credit waits for a decision.)');

  await press(await page.waitForSelector('::-p-aria(Remove the decision on Ann, Bob)'));
  const undoes = await (await page.waitForSelector('.confirm-bar p')).evaluate((el) => el.textContent);
  assert.match(undoes, /credit “Ann, Bob” as one artist again, instead of Ann, Bob/);
  await press(await page.waitForSelector('::-p-aria(Remove the decision)'));
  await page.waitForSelector('::-p-text(No decision yet.)');
  assert.equal((await server.api(`/api/v2/libraries/${lib}/credit-decisions`)).body.length, 0);
  assert.deepEqual((await trackByTitle(server, 'Beta')).artists.map((a) => a.name), ['Ann, Bob']);
  await page.waitForSelector('::-p-aria(Split Ann, Bob)');
});

webTest('the quality list follows its verdict filter, and a file’s verdict shows with its spectrogram', { tracks: catalogue, qualityAnalysis: true }, async ({ page, server }) => {
  const lib = (await server.api('/api/v2/libraries')).body[0].id;
  const analysisRequests = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().endsWith(`/libraries/${lib}/quality/analysis`)) analysisRequests.push(r.url());
  });
  await go(page, '#/content/quality');
  const summary = await page.waitForSelector('[aria-label="Files per verdict"]');
  const rows = await summary.$$eval('tbody tr', (els) => els.map((el) => [el.querySelector('th').textContent, el.querySelector('td').textContent]));
  assert.deepEqual(Object.fromEntries(rows)['Lossy file'], '3', 'the three MP3 files are lossy');
  assert.equal(rows.length, 9, 'every verdict is listed, zero counts included');

  const listed = async () => page.$$eval('[aria-label="Files, worst first"] tbody a', (els) => els.map((el) => el.textContent).sort());
  await page.waitForSelector('[aria-label="Files, worst first"] ::-p-aria(Gamma)');
  assert.deepEqual(await listed(), ['Alpha', 'Beta', 'Gamma']);

  // Filtering by a verdict no file has empties the list; the verdict the files have lists them.
  await page.select('.adm-c-filters select', 'consistent');
  await page.waitForSelector('::-p-text(No file matches these filters.)');
  await page.select('.adm-c-filters select', 'lossy');
  await page.waitForSelector('[aria-label="Files, worst first"] ::-p-aria(Gamma)');
  assert.deepEqual(await listed(), ['Alpha', 'Beta', 'Gamma']);
  assert.match(await page.evaluate(() => location.hash), /verdict=lossy/);

  await press(await page.waitForSelector('::-p-aria(Analyse the library again)'));
  const asks = await (await page.waitForSelector('.confirm-bar p')).evaluate((el) => el.textContent);
  assert.match(asks, /Its measurements are deleted now/);
  assert.equal(analysisRequests.length, 0, 'nothing is asked before the confirmation');
  await press(await page.waitForSelector('::-p-aria(Analyse again)'));
  await page.waitForSelector('::-p-text(The analysis was requested.)');
  assert.equal(analysisRequests.length, 1);

  await press(await page.waitForSelector('[aria-label="Files, worst first"] ::-p-aria(Gamma)'));
  await page.waitForSelector('::-p-aria([name="Quality of Gamma"][role="heading"])');
  assert.equal(await page.$eval('.adm-c-verdict', (el) => el.textContent), 'Lossy file');
  await page.waitForSelector('::-p-text(11.0 kHz)');
  const drawn = await page.waitForSelector('img.adm-c-spectrogram');
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, {}, drawn);
  // Its axes: the frequencies from half the sample rate at the top down to 0 Hz beside it, the
  // file's time from its start to its end under it.
  const axis = (name) => page.$$eval(`figure ol[aria-label="${name}"] li`, (els) => els.map((el) => el.textContent));
  assert.deepEqual(await axis('Frequency'), ['11.0 kHz', '8.3 kHz', '5.5 kHz', '2.8 kHz', '0 Hz']);
  const seconds = Math.round((await trackByTitle(server, 'Gamma')).duration_ms / 1000);
  const times = await axis('Time');
  assert.equal(times.length, 5);
  assert.deepEqual([times[0], times.at(-1)], ['0:00', `0:${String(seconds).padStart(2, '0')}`]);
  const box = async (selector) => page.$eval(selector, (el) => el.getBoundingClientRect().toJSON());
  const [picture, freq, time] = [await box('img.adm-c-spectrogram'), await box('.adm-c-axis-freq'), await box('.adm-c-axis-time')];
  assert.ok(freq.right <= picture.left + 1 && Math.abs(freq.height - picture.height) < 2, 'the frequency axis stands beside the picture, as tall');
  assert.ok(time.top >= picture.bottom - 1 && Math.abs(time.width - picture.width) < 2, 'the time axis lies under the picture, as wide');
});

webTest('a share is listed with its tracks and visits, edited, its link copied, and deleted', { tracks: catalogue }, async ({ page, server, browser }) => {
  const alpha = await trackByTitle(server, 'Alpha');
  const beta = await trackByTitle(server, 'Beta');
  await browser.defaultBrowserContext().overridePermissions(server.base, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  // Made from the album page: the server says the link only then, and this browser keeps it.
  await go(page, `#/album/${alpha.album_id}`);
  await press(await page.waitForSelector('::-p-aria(Share One)'));
  const given = await page.waitForSelector('dialog ::-p-aria(Description)');
  await given.click({ clickCount: 3 });
  await given.type('For the choir');
  await press(await page.waitForSelector('dialog ::-p-aria(Create link)'));
  const link = await (await page.waitForSelector('dialog ::-p-aria(Share link)')).evaluate((el) => el.value);
  await page.keyboard.press('Escape');
  const shares = (await server.api('/api/v2/shares')).body;
  assert.equal(shares.length, 1);
  const shareId = shares[0].id;
  // One made elsewhere: its link cannot be shown, and the page says why.
  const elsewhere = await server.api('/api/v2/shares', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ track_ids: [beta.id], description: 'From the phone' }),
  });
  assert.equal(elsewhere.status, 201);

  await go(page, '#/content/shares');
  const item = await page.waitForSelector('::-p-aria([name="For the choir"][role="listitem"])');
  await item.waitForSelector('::-p-text(1 track: Alpha)');
  await item.waitForSelector('::-p-text(Opened 0 times.)');
  await item.waitForSelector('::-p-text(Never expires.)');

  await press(await item.waitForSelector('::-p-aria(Copy the link)'));
  await page.waitForSelector('::-p-text(The link was copied.)');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, link);
  const phone = await page.waitForSelector('::-p-aria([name="From the phone"][role="listitem"])');
  await phone.waitForSelector('::-p-text(this browser did not keep it)');
  assert.equal(await phone.$('::-p-aria(Copy the link)'), null);

  await press(await item.waitForSelector('::-p-aria(Edit)'));
  const description = await page.waitForSelector('::-p-aria(Description)');
  await press(description, { clickCount: 3 });
  await description.type('For the whole choir');
  await page.$eval('input[type="date"]', (el) => {
    el.value = '2031-03-04';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const limit = await page.waitForSelector('::-p-aria(Visit limit \\(empty: none\\))');
  await press(limit);
  await limit.type('5');
  await press(await page.waitForSelector('::-p-aria(Save the share)'));
  const renamed = await page.waitForSelector('::-p-aria([name="For the whole choir"][role="listitem"])');
  await renamed.waitForSelector('::-p-text(Opened 0 of 5 times.)');
  let stored = (await server.api('/api/v2/shares')).body.find((s) => s.id === shareId);
  assert.equal(stored.description, 'For the whole choir');
  assert.equal(stored.max_visits, 5);
  const endOfDay = await page.evaluate(() => new Date('2031-03-04T23:59:59').getTime());
  assert.equal(stored.expires_at, endOfDay);

  // Emptying the fields takes the expiry and the cap away on the server too.
  await press(await renamed.waitForSelector('::-p-aria(Edit)'));
  await page.$eval('input[type="date"]', (el) => {
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const cap = await page.waitForSelector('::-p-aria(Visit limit \\(empty: none\\))');
  await press(cap, { clickCount: 3 });
  await cap.press('Backspace');
  await press(await page.waitForSelector('::-p-aria(Save the share)'));
  await page.waitForSelector('::-p-text(Never expires.)');
  // The list may redraw before the save's answer is in: read the server until it has it.
  for (let tries = 0; tries < 100; tries += 1) {
    stored = (await server.api('/api/v2/shares')).body.find((s) => s.id === shareId);
    if (stored.expires_at === null && stored.max_visits === null) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(stored.expires_at, null);
  assert.equal(stored.max_visits, null);

  const last = await page.waitForSelector('::-p-aria([name="For the whole choir"][role="listitem"])');
  await press(await last.waitForSelector('::-p-aria(Delete)'));
  const warns = await (await page.waitForSelector('.confirm-bar p')).evaluate((el) => el.textContent);
  assert.match(warns, /Its link stops working for everyone who has it/);
  assert.equal((await server.api('/api/v2/shares')).body.length, 2, 'nothing is deleted before the confirmation');
  await press(await page.waitForSelector('::-p-aria(Delete the share)'));
  await page.waitForFunction(() => !document.querySelector('[aria-label="For the whole choir"]'));
  assert.deepEqual((await server.api('/api/v2/shares')).body.map((s) => s.description), ['From the phone']);
});

webTest('a lyrics sheet uploaded on the track page is what the track answers, and its removal takes it away', { tracks: catalogue }, async ({ t, page, server }) => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'tw-lyrics-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const sheet = path.join(work, 'gamma.lrc');
  writeFileSync(sheet, '[00:01.00]First line\n[00:02.50]Second line\n');

  const gamma = await trackByTitle(server, 'Gamma');
  await go(page, `#/content/track/${gamma.id}`);
  await page.waitForSelector('::-p-text(This track has no lyrics.)');
  const chooser = await page.waitForSelector('section[aria-labelledby="adm-c-lyrics-title"] input[type="file"]');
  await chooser.uploadFile(sheet);
  await page.waitForSelector('::-p-text(Uploaded LRC sheet · synced · 2 lines)');
  const stored = (await server.api(`/api/v2/tracks/${gamma.id}/lyrics`)).body.structuredLyrics;
  assert.deepEqual(stored.map((s) => [s.source, s.line.map((l) => l.value)]), [['upload_lrc', ['First line', 'Second line']]]);

  await press(await page.waitForSelector('[aria-label="Lyrics sheets"] ::-p-aria(Remove)'));
  const says = await (await page.waitForSelector('.confirm-bar p')).evaluate((el) => el.textContent);
  assert.match(says, /Remove the uploaded LRC sheet\?/);
  await press(await page.waitForSelector('::-p-aria(Remove the sheet)'));
  await page.waitForSelector('::-p-text(This track has no lyrics.)');
  assert.deepEqual((await server.api(`/api/v2/tracks/${gamma.id}/lyrics`)).body.structuredLyrics, []);
});

webTest('an uploaded portrait becomes the artist’s until the automatic one is asked back', { tracks: catalogue }, async ({ t, page, server }) => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'tw-portrait-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const picture = path.join(work, 'ann.png');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=green:s=64x64', '-frames:v', '1', picture]);
  const ann = (await trackByTitle(server, 'Alpha')).artist_id;
  const choice = async () => (await server.api(`/api/v2/artists/${ann}`)).body.image_choice?.portrait ?? null;

  await go(page, `#/content/artist/${ann}`);
  const portrait = await page.waitForSelector('section[aria-label="Portrait"]');
  await portrait.waitForSelector('::-p-text(Chosen automatically)');
  await (await portrait.waitForSelector('input[type="file"]')).uploadFile(picture);
  await portrait.waitForSelector('::-p-text(Uploaded on)');
  assert.equal((await choice())?.source, 'upload');
  await page.waitForFunction(() => {
    const img = document.querySelector('section[aria-label="Portrait"] img');
    return img && img.complete && img.naturalWidth > 0;
  });

  // Without Deezer on this server the candidates say so rather than failing.
  await press(await page.waitForSelector('::-p-aria(Find portraits)'));
  await page.waitForSelector('::-p-text(Portrait candidates need Deezer)');

  await press(await portrait.waitForSelector('::-p-aria(Go back to the automatic image)'));
  const says = await (await page.waitForSelector('.confirm-bar p')).evaluate((el) => el.textContent);
  assert.match(says, /Drop the chosen portrait\?/);
  await press(await page.waitForSelector('::-p-aria(Drop it)'));
  await portrait.waitForSelector('::-p-text(Chosen automatically)');
  assert.equal(await choice(), null);
});

webTest('a lossless file made from a lossy source comes first, and its page shows its figures, spectrum and spectrogram', { tracks: catalogue, qualityAnalysis: true }, async ({ page, server }) => {
  // Pink noise cut at 16 kHz and stored as FLAC: the wall gives its lossy past away.
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-f', 'lavfi', '-i', 'anoisesrc=d=8:c=pink:r=44100', '-af', 'lowpass=f=16000,lowpass=f=16000,lowpass=f=16000',
    '-metadata', 'title=Thin Air', '-metadata', 'artist=Cy', '-metadata', 'album=Two', '-c:a', 'flac', path.join(server.musicDir, 'thin air.flac'),
  ]);
  const lib = (await server.api('/api/v2/libraries')).body[0].id;
  const scan = await server.api(`/api/v2/libraries/${lib}/scans`, { method: 'POST' });
  assert.ok(scan.status >= 200 && scan.status < 300, `the scan starts (${scan.status})`);
  let flac;
  for (let i = 0; ; i++) {
    flac = (await server.api(`/api/v2/libraries/${lib}/quality/tracks`)).body.find((s) => s.title === 'Thin Air');
    if (flac && !['pending', 'not_measured'].includes(flac.quality.verdict)) break;
    assert.ok(i < 600, `the FLAC file is measured (${JSON.stringify(flac?.quality)})`);
    await sleep(100);
  }
  assert.equal(flac.quality.verdict, 'lossy_source');

  await go(page, `#/content/quality/${lib}`);
  await page.waitForSelector('::-p-text(1 of 1 lossless files measured.)');
  const rows = await page.$$eval('[aria-label="Files per verdict"] tbody tr', (els) => els.map((el) => [el.querySelector('th').textContent, el.querySelector('td').textContent]));
  assert.equal(Object.fromEntries(rows)['Made from a lossy source'], '1');
  await page.waitForSelector('[aria-label="Files, worst first"] ::-p-aria(Thin Air)');
  const first = await page.$eval('[aria-label="Files, worst first"] tbody tr', (el) => el.textContent);
  assert.match(first, /^Thin Air/, 'the worst file leads the list');

  // The codec filter keeps the FLAC file alone.
  const codec = await page.waitForSelector('::-p-aria(Codec)');
  await press(codec);
  await codec.type(flac.codec);
  await press(await page.waitForSelector('::-p-aria(Filter)'));
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Files, worst first"] tbody tr').length === 1);
  assert.match(await page.evaluate(() => location.hash), new RegExp(`codec=${flac.codec}`));

  await press(await page.waitForSelector('[aria-label="Files, worst first"] ::-p-aria(Thin Air)'));
  await page.waitForSelector('::-p-aria([name="Quality of Thin Air"][role="heading"])');
  assert.equal(await page.$eval('.adm-c-verdict', (el) => el.textContent), 'Made from a lossy source');
  await page.waitForSelector('::-p-text(22.1 kHz)');
  const points = await (await page.waitForSelector('svg.adm-c-spectrum polyline')).evaluate((el) => el.getAttribute('points').split(' ').length);
  assert.equal(points, 256, 'the averaged spectrum, band by band');
  const drawn = await page.waitForSelector('img.adm-c-spectrogram');
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, {}, drawn);
});
