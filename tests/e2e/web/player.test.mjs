// The player in a real browser against the real server: a track plays from its stream ticket,
// the server hears "now playing", a seek lands where it was asked, next moves on, a listen past
// the threshold is submitted (and a skipped track is not), and the queue comes back after a
// reload.
import assert from 'node:assert/strict';
import { signIn, webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Long enough to seek within and to hear past half of in a few seconds.
const tracks = [
    { title: 'First Light', artist: 'The Test Tones', album: 'Long Tones', duration: 12 },
    { title: 'Second Wind', artist: 'The Test Tones', album: 'Long Tones', duration: 12 },
    { title: 'Third Time', artist: 'The Test Tones', album: 'Long Tones', duration: 12 },
];

async function until(what, check, timeout = 20_000) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
        last = await check();
        if (last) return last;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await sleep(200);
    }
}

const bar = 'section[aria-label="Playback"]';

function audioState(page) {
    return page.evaluate(() => {
        const audio = document.querySelectorAll('audio');
        const el = audio[0];
        return el
            ? { count: audio.length, time: el.currentTime, paused: el.paused, src: el.currentSrc, duration: el.duration }
            : { count: 0 };
    });
}

function barTitle(page) {
    return page.$eval(`${bar} .tw-player__title`, (el) => el.textContent.trim());
}

async function control(page, name) {
    return page.waitForSelector(`${bar} ::-p-aria([name="${name}"][role="button"])`);
}

webTest('a track plays, reports, seeks and moves on; the queue survives a reload', { tracks, timeout: 240_000 }, async ({ page, server }) => {
    const songs = (await server.api('/api/v2/songs?limit=50')).body;
    const list = Array.isArray(songs) ? songs : songs.items;
    const id = Object.fromEntries(list.map((song) => [song.title, song.id]));
    const albumId = list[0].album_id;
    assert.ok(id['First Light'] && id['Second Wind'] && albumId, 'the generated album is in the catalogue');

    // Open the album and play its first track.
    await page.evaluate((album) => {
        location.hash = `#/album/${album}`;
    }, albumId);
    await (await page.waitForSelector('::-p-aria(Play First Light)')).click();

    const started = await until('the first track to play', async () => {
        const state = await audioState(page);
        return state.count === 1 && !state.paused && state.time > 0.5 ? state : null;
    });
    assert.match(started.src, /\/api\/v2\/stream\//, 'the audio plays from a stream ticket');
    assert.equal(await barTitle(page), 'First Light');
    const later = await until('the position to advance', async () => {
        const state = await audioState(page);
        return state.time > started.time + 0.5 ? state : null;
    });
    assert.ok(later.time > started.time);

    // The server was told, and lists it as playing now.
    await until('"now playing" to arrive', async () => {
        const now = await server.api('/api/v2/now-playing');
        return now.status === 200 && now.body.some((entry) => entry.song.id === id['First Light']);
    });

    // Seek to the middle with the seek bar, as a pointer does.
    const seekBar = await page.waitForSelector(`${bar} ::-p-aria([name="Seek"][role="slider"])`);
    const box = await seekBar.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const middle = await until('the seek to land', async () => {
        const state = await audioState(page);
        return Math.abs(state.time - 6) < 1.5 ? state : null;
    });
    assert.ok(!middle.paused, 'playback goes on after the seek');
    await until('playback to go on from the middle', async () => ((await audioState(page)).time > middle.time + 0.8 ? true : null));

    // Next moves on to the second track.
    await (await control(page, 'Next')).click();
    await until('the second track to play', async () => {
        const state = await audioState(page);
        return (await barTitle(page)) === 'Second Wind' && !state.paused && state.time > 0.3 && state.time < 5 ? state : null;
    });
    assert.equal((await audioState(page)).count, 1, 'one audio element plays every track');

    // Half of the second track heard: submitted once. The first, skipped after a seek past its
    // half but with only a second or two heard, never is.
    const history = async () => (await server.api('/api/v2/history?limit=50')).body;
    const submissions = await until('the submission of the second track', async () => {
        const found = (await history()).filter((item) => item.submission);
        return found.some((item) => item.track_id === id['Second Wind']) ? found : null;
    });
    assert.equal(submissions.filter((item) => item.track_id === id['Second Wind']).length, 1);
    assert.ok(!submissions.some((item) => item.track_id === id['First Light']), 'a skipped track is not submitted');

    // Paused part-way: the queue is saved with the track and the place in it, and a reload
    // shows it again there.
    await (await control(page, 'Pause')).click();
    const pausedAt = (await audioState(page)).time;
    assert.ok(pausedAt > 2 && pausedAt < 11, `paused at ${pausedAt}s`);
    await until('the queue to be saved', async () => {
        const saved = await server.api('/api/v2/queue');
        return (
            saved.body.songs.length === 3 &&
            saved.body.current === id['Second Wind'] &&
            Math.abs(saved.body.position_ms - pausedAt * 1000) < 500
        );
    });
    await page.reload({ waitUntil: 'load' });
    if (await page.$('input[type="password"]')) await signIn(page, server);
    await page.waitForSelector(`${bar} ::-p-aria([name="Play"][role="button"])`);
    await until('the restored track in the bar', async () => ((await barTitle(page)) === 'Second Wind' ? true : null));
    await page.evaluate(() => {
        location.hash = '#/queue';
    });
    const queued = await page.waitForSelector('::-p-aria([name="Tracks in the queue"][role="list"])');
    const titles = await queued.$$eval('li', (rows) => rows.map((row) => row.querySelector('.tw-queue__title')?.textContent));
    assert.deepEqual(titles, ['First Light', 'Second Wind', 'Third Time']);
    const current = await queued.$$eval('li', (rows) => rows.findIndex((row) => row.getAttribute('aria-current') === 'true'));
    assert.equal(current, 1, 'the restored queue is at the track that was playing');

    // And it plays on from there, from where it was.
    await (await control(page, 'Play')).click();
    const resumed = await until('the restored track to play', async () => {
        const state = await audioState(page);
        return !state.paused && state.time > 0.3 ? state : null;
    });
    assert.match(resumed.src, /\/api\/v2\/stream\//);
    assert.ok(resumed.time >= pausedAt - 0.5, `it resumed at ${resumed.time}s, not where it was paused (${pausedAt}s)`);
});
