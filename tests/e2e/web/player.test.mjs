// The player in a real browser against the real server: a track plays from its stream ticket,
// the server hears "now playing", a seek lands where it was asked, next moves on, a listen past
// the threshold is submitted (and a skipped track is not), and the queue comes back after a
// reload.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, signIn, webTest } from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Long enough to seek within and to hear past half of in a few seconds: the first is skipped
// after a seek past its middle with well under half of it heard; half of the second is heard
// in four and a half seconds, and it leaves as many for the pause before it would end on its own.
const tracks = [
    { title: 'First Light', artist: 'The Test Tones', album: 'Long Tones', duration: 12 },
    { title: 'Second Wind', artist: 'The Test Tones', album: 'Long Tones', duration: 9 },
    { title: 'Third Time', artist: 'The Test Tones', album: 'Long Tones', duration: 12 },
];

// Looks every tenth of a second: the cases wait on a few dozen such events in turn.
async function until(what, check, timeout = 20_000) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
        last = await check();
        if (last) return last;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await sleep(100);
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

// Ends a test quietly: playback paused, so that no stream is open when the case's page goes
// (the harness closes it before it stops the server, so nothing the page still sends can meet
// a stopped server).
async function quiet(page) {
    const pause = await page.$(`${bar} ::-p-aria([name="Pause"][role="button"])`);
    if (pause) await pause.click();
    await until('playback to stop', async () => (await audioState(page)).paused !== false);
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
    assert.ok(pausedAt > 2 && pausedAt < 8.5, `paused at ${pausedAt}s`);
    await until('the queue to be saved', async () => {
        const saved = await server.api('/api/v2/queue');
        return (
            saved.body?.songs?.length === 3 &&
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
    await quiet(page);
});

// Long enough that none ends on its own while the shortcuts and the queue page are driven on
// a loaded machine: a track that ran out would move the queue on behind the test's back.
const fourTracks = [...tracks, { title: 'Fourth Wall', artist: 'The Test Tones', album: 'Long Tones' }].map(
    (track) => ({ ...track, duration: 120 }),
);

async function openAlbumAndPlay(page, server, title) {
    const songs = (await server.api('/api/v2/songs?limit=50')).body;
    const list = Array.isArray(songs) ? songs : songs.items;
    await page.evaluate((album) => {
        location.hash = `#/album/${album}`;
    }, list[0].album_id);
    await (await page.waitForSelector(`::-p-aria(Play ${title})`)).click();
    await until(`"${title}" to play`, async () => {
        const state = await audioState(page);
        return (await barTitle(page)) === title && !state.paused && state.time > 0.3 ? state : null;
    });
    return list;
}

function queueTitles(page) {
    return page.$$eval('ol[aria-label="Tracks in the queue"] li', (rows) =>
        rows.map((row) => row.querySelector('.tw-queue__title')?.textContent),
    );
}

webTest('the keyboard, the media session and the queue page drive the player', { tracks: fourTracks, timeout: 240_000 }, async ({ page, server }) => {
    await openAlbumAndPlay(page, server, 'First Light');

    // What a lock screen or a headset shows.
    const session = await page.evaluate(() => ({
        title: navigator.mediaSession.metadata?.title,
        artist: navigator.mediaSession.metadata?.artist,
        album: navigator.mediaSession.metadata?.album,
        state: navigator.mediaSession.playbackState,
    }));
    assert.deepEqual(session, { title: 'First Light', artist: 'The Test Tones', album: 'Long Tones', state: 'playing' });

    // Shortcuts act on the page, not on the button that has the focus.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Space');
    await until('space to pause', async () => ((await audioState(page)).paused ? true : null));
    await page.keyboard.press('Space');
    await until('space to play again', async () => (!(await audioState(page)).paused ? true : null));
    const before = (await audioState(page)).time;
    await page.keyboard.press('ArrowRight');
    await until('the right arrow to seek ahead', async () => ((await audioState(page)).time > before + 3.5 ? true : null));
    await page.keyboard.press('ArrowDown');
    assert.ok(Math.abs((await page.$eval('audio', (el) => el.volume)) - 0.95) < 0.001, 'the down arrow lowers the volume');
    // On the seek bar the arrows step as the shortcuts do, once. Paused, so that the step is
    // exact however slowly a loaded machine gets to it.
    await page.keyboard.press('Space');
    await until('space to pause before the seek bar', async () => ((await audioState(page)).paused ? true : null));
    const slider = await page.waitForSelector(`${bar} ::-p-aria([name="Seek"][role="slider"])`);
    const onBar = await until('the seek bar to show where playback paused', async () => {
        const at = (await audioState(page)).time;
        const shown = Number(await slider.evaluate((el) => el.value));
        return Math.abs(shown - at) < 0.05 ? at : null;
    });
    await slider.focus();
    await page.keyboard.press('ArrowLeft');
    await until('the seek bar to step back', async () => {
        const back = onBar - (await audioState(page)).time;
        return Math.abs(back - 5) < 0.05 ? true : null;
    });
    await sleep(300);
    const stepped = onBar - (await audioState(page)).time;
    assert.ok(Math.abs(stepped - 5) < 0.05, `one press on the seek bar stepped ${stepped}s, not 5s`);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Space');
    await until('space to play after the seek bar', async () => (!(await audioState(page)).paused ? true : null));
    await page.keyboard.press('n');
    await until('n to go to the next track', async () => ((await barTitle(page)) === 'Second Wind' ? true : null));
    await until('the media session to follow', async () =>
        (await page.evaluate(() => navigator.mediaSession.metadata?.title)) === 'Second Wind' ? true : null,
    );
    await page.keyboard.press('p');
    await until('p to go back', async () => ((await barTitle(page)) === 'First Light' ? true : null));

    // "/" goes to the search field, and what is typed there is text, not shortcuts.
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
    await page.keyboard.type('n p');
    assert.equal(await page.$eval('#search-input', (el) => el.value), 'n p');
    assert.equal(await barTitle(page), 'First Light', 'typing in the search field does not skip');
    assert.equal((await audioState(page)).paused, false, 'nor does a space typed there pause');
    // The search runs as typed; let it land before leaving for the queue.
    await page.waitForFunction(() => location.hash.startsWith('#/search'));

    // The queue page: move a track up with the keyboard, another by dragging, remove one.
    await page.evaluate(() => {
        document.activeElement?.blur();
        location.hash = '#/queue';
    });
    await page.waitForSelector('::-p-aria([name="Tracks in the queue"][role="list"])');
    assert.deepEqual(await queueTitles(page), ['First Light', 'Second Wind', 'Third Time', 'Fourth Wall']);
    const handle = await page.waitForSelector('::-p-aria(Move Third Time)');
    await handle.focus();
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await queueTitles(page), ['First Light', 'Third Time', 'Second Wind', 'Fourth Wall']);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Move Third Time');
    assert.ok(Math.abs((await page.$eval('audio', (el) => el.volume)) - 0.95) < 0.001, 'the arrow moved the row, not the volume');

    const from = await (await page.waitForSelector('::-p-aria(Move Fourth Wall)')).boundingBox();
    const to = await (await page.waitForSelector('::-p-aria(Move First Light)')).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 8; step += 1) {
        const y = from.y + ((to.y - from.y) * step) / 8 + to.height / 2;
        await page.mouse.move(to.x + to.width / 2, y);
    }
    await page.mouse.up();
    assert.deepEqual(await queueTitles(page), ['Fourth Wall', 'First Light', 'Third Time', 'Second Wind']);
    assert.equal(await barTitle(page), 'First Light', 'moving tracks does not change what plays');

    await (await page.waitForSelector('::-p-aria(Remove Third Time)')).click();
    assert.deepEqual(await queueTitles(page), ['Fourth Wall', 'First Light', 'Second Wind']);
    await (await control(page, 'Next')).click();
    await until('next to follow the new order', async () => ((await barTitle(page)) === 'Second Wind' ? true : null));

    // Repeat one plays the track again when it ends; shuffle keeps it current.
    await (await control(page, 'Repeat: off')).click();
    await (await control(page, 'Repeat: all')).click();
    await control(page, 'Repeat: one');
    await (await control(page, 'Shuffle')).click();
    assert.equal(await page.$eval(`${bar} button[aria-label="Shuffle"]`, (el) => el.getAttribute('aria-pressed')), 'true');
    assert.equal(await barTitle(page), 'Second Wind');
    assert.equal((await queueTitles(page))[0], 'Second Wind', 'the shuffled queue starts with what plays');
    await page.evaluate(() => {
        const audio = document.querySelector('audio');
        audio.currentTime = audio.duration - 0.5;
    });
    await until('the track to start again', async () => {
        const state = await audioState(page);
        return (await barTitle(page)) === 'Second Wind' && !state.paused && state.time > 0.2 && state.time < 4 ? true : null;
    });
    await quiet(page);
});

// A track well over the profile's bit rate (the generated library's tones are far under it),
// added to the library and scanned in.
async function addRichTrack(server) {
    const dir = path.join(server.musicDir, 'Profiled');
    mkdirSync(dir, { recursive: true });
    execFileSync(
        'prlimit',
        [
            `--as=${2 * 1024 * 1024 * 1024}`,
            'ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi',
            '-i', 'sine=frequency=440:duration=20:sample_rate=44100',
            '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '192k',
            '-metadata', 'title=Rich Tone', '-metadata', 'artist=The Test Tones',
            '-metadata', 'album=Profiled', '-metadata', 'track=1',
            path.join(dir, '01 Rich Tone.mp3'),
        ],
        { stdio: ['ignore', 'ignore', 'inherit'] },
    );
    const songs = (await server.api('/api/v2/songs?limit=5')).body;
    const library = (Array.isArray(songs) ? songs : songs.items)[0].library_id;
    const scan = await server.api(`/api/v2/libraries/${library}/scans`, { method: 'POST' });
    assert.ok(scan.status < 300, `the scan answered ${scan.status}`);
    await until('the new track to be scanned', async () => server.sql("SELECT COUNT(*) FROM track WHERE title = 'Rich Tone'") === '1', 60_000);
}

webTest("the account's transcoding profile decides the stream, and a seek still lands", { tracks: 1, timeout: 180_000 }, async ({ page, server }) => {
    await addRichTrack(server);
    const put = await server.api('/api/v2/transcoding-profiles', {
        method: 'PUT',
        body: JSON.stringify({ format: 'mp3', bitrate: 64 }),
    });
    assert.equal(put.status, 200, JSON.stringify(put.body));
    const songs = (await server.api('/api/v2/songs?limit=50')).body;
    const rich = (Array.isArray(songs) ? songs : songs.items).find((song) => song.title === 'Rich Tone');
    assert.ok(rich.bitrate > 64, `the added track is at ${rich.bitrate} kbps`);
    await page.evaluate((album) => {
        location.hash = `#/album/${album}`;
    }, rich.album_id);
    await (await page.waitForSelector('::-p-aria(Play Rich Tone)')).click();
    await until('the transcoded track to play', async () => {
        const state = await audioState(page);
        return !state.paused && state.time > 0.3 ? state : null;
    });
    const src = (await audioState(page)).src;
    assert.match(src, /\/api\/v2\/stream\/[^?]+\?.*format=mp3/);
    assert.match(src, /bitrate=64/);

    const seekBar = await page.waitForSelector(`${bar} ::-p-aria([name="Seek"][role="slider"])`);
    const box = await seekBar.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await until('the seek to land in the transcoded stream', async () => {
        const shown = Number(await seekBar.evaluate((el) => el.value));
        const state = await audioState(page);
        return Math.abs(shown - 10) < 2 && !state.paused ? true : null;
    });
    const heard = Number(await seekBar.evaluate((el) => el.value));
    await until('playback to go on from there', async () =>
        Number(await seekBar.evaluate((el) => el.value)) > heard + 0.8 ? true : null,
    );
    await quiet(page);
});

// Six seconds: half of the second is heard in three, and the first has five to spare before
// it would end on its own and move the queue on behind the case's back.
const shareTracks = tracks.map((track) => ({ ...track, duration: 6 }));

webTest('a share plays through its own routes, with no sign-in, play reports or saved queue', { tracks: shareTracks, timeout: 180_000 }, async ({ t, server }) => {
    const songs = (await server.api('/api/v2/songs?limit=50')).body;
    const list = Array.isArray(songs) ? songs : songs.items;
    const created = await server.api('/api/v2/shares', {
        method: 'POST',
        body: JSON.stringify({ track_ids: list.map((song) => song.id), description: 'Tones to share' }),
    });
    assert.equal(created.status, 201, JSON.stringify(created.body));

    const visitor = await launchBrowser();
    t.after(() => visitor.close());
    const guest = await openPage(t, visitor);
    const asked = [];
    guest.on('request', (request) => {
        const address = new URL(request.url());
        if (address.pathname.startsWith('/api/')) asked.push(`${request.method()} ${address.pathname}`);
    });
    await guest.goto(`${server.base}${new URL(created.body.url, server.base).pathname}`, { waitUntil: 'load' });
    await (await guest.waitForSelector('::-p-aria(Play First Light)')).click();
    const playing = await until('the shared track to play', async () => {
        const state = await audioState(guest);
        return !state.paused && state.time > 0.5 ? state : null;
    });
    assert.match(playing.src, /\/share\/[^/]+\/tracks\/[0-9a-f-]+\/stream\?visit=/);
    assert.equal(await guest.evaluate(() => navigator.mediaSession.metadata?.title), 'First Light');

    await (await control(guest, 'Next')).click();
    await until('the next shared track to play', async () => {
        const state = await audioState(guest);
        return (await barTitle(guest)) === 'Second Wind' && !state.paused && state.time > 0.3 ? state : null;
    });
    // Past the half of the second track: a signed-in play would have been submitted and saved.
    await until('half of the track to be heard', async () => ((await audioState(guest)).time > 3.5 ? true : null), 30_000);
    await sleep(1_500);
    assert.deepEqual(asked, [], 'the share page asks nothing of the signed-in API');
    assert.equal(server.sql('SELECT COUNT(*) FROM play_event'), '0', 'no play reports');
    assert.equal((await server.api('/api/v2/queue')).body?.songs?.length ?? 0, 0, 'no saved queue');
    assert.deepEqual((await guest.cookies()).map((c) => c.name), [], 'and no session');
    await quiet(guest);
});

webTest('behind the ingress prefix the player streams and reports through it', { tracks, ingress: true, signIn: false, timeout: 180_000 }, async ({ page, server }) => {
    await signIn(page, server, { base: server.ingressBase });
    const songs = (await server.api('/api/v2/songs?limit=50')).body;
    const list = Array.isArray(songs) ? songs : songs.items;
    await page.evaluate((album) => {
        location.hash = `#/album/${album}`;
    }, list[0].album_id);
    await (await page.waitForSelector('::-p-aria(Play First Light)')).click();
    const state = await until('the track to play', async () => {
        const now = await audioState(page);
        return !now.paused && now.time > 0.5 ? now : null;
    });
    const prefix = new URL(server.ingressBase).pathname;
    assert.ok(new URL(state.src).pathname.startsWith(`${prefix}/api/v2/stream/`), state.src);
    await until('"now playing" to arrive', async () => {
        const now = await server.api('/api/v2/now-playing');
        return now.body.some((entry) => entry.song.title === 'First Light');
    });
    await quiet(page);
});

webTest('after a sign-out, the next account starts from its own queue', { tracks, timeout: 180_000 }, async ({ page, server }) => {
    const created = await server.api('/api/v2/admin/users', {
        method: 'POST',
        body: JSON.stringify({ username: 'second', web_password: 'another fine password 2', role: 'user' }),
    });
    assert.ok(created.status < 300, `the second account: ${created.status} ${JSON.stringify(created.body)}`);
    await openAlbumAndPlay(page, server, 'First Light');
    await quiet(page);
    // Saved a second after its last change.
    const before = await until('the queue to be saved', async () => {
        const saved = (await server.api('/api/v2/queue')).body;
        return saved?.songs?.length === 3 ? saved : null;
    });

    await (await page.waitForSelector('::-p-aria([name="Sign out"][role="button"])')).click();
    await (await page.waitForSelector('::-p-aria(User name)')).type('second');
    await (await page.waitForSelector('::-p-aria(Password)')).type('another fine password 2');
    await (await page.waitForSelector('::-p-aria(Sign in)')).click();
    await page.waitForFunction(() => !document.querySelector('input[type="password"]'));
    await until('the bar to let go of the last account', async () => ((await barTitle(page)) === 'Nothing playing' ? true : null));
    assert.equal((await audioState(page)).paused !== false, true, 'nothing plays');
    await page.evaluate(() => {
        location.hash = '#/queue';
    });
    await page.waitForSelector('::-p-aria([name="Queue"][role="heading"])');
    assert.deepEqual(await queueTitles(page), []);
    await sleep(1_500);
    assert.deepEqual((await server.api('/api/v2/queue')).body.songs.map((song) => song.title), before.songs.map((song) => song.title), "the first account's queue is left as it was");
});
