// First run in a real browser: a fresh data folder shows the setup page; the form makes the
// administrator with the setup token, signs in, makes the first library from the folder field
// when the server was started without TARNWICK_MUSIC_DIR, follows the scan, and lands on the
// albums.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const tracks = [
  { title: 'Opening Bell', artist: 'Setup Quartet', album: 'First Run', duration: 2 },
  { title: 'Second Bell', artist: 'Setup Quartet', album: 'First Run', duration: 2 },
  { title: 'Late Bell', artist: 'Setup Quartet', album: 'Afterwards', duration: 2 },
];

// The name, options and body of a first run's case: the server given its music folder, or
// the folder typed into the form. Each is a case of its own (and so an entry of its own).
const firstRun = (c) => [
  `first run: setup page, account, scan, albums (${c.name})`,
  { tracks, setup: false, musicDir: c.musicDir ? undefined : false, timeout: 180_000 },
  async ({ page, server }) => {
    await page.goto(`${server.base}/`, { waitUntil: 'load' });
    await page.waitForSelector('::-p-aria(Welcome to Tarnwick)');
    // The page says where the token is.
    const hint = await page.$eval('#token-hint', (el) => el.textContent);
    assert.match(hint, /data\/setup-token/);

    await (await page.waitForSelector('::-p-aria(User name)')).type(server.username);
    await (await page.waitForSelector('::-p-aria(Password)')).type(server.password);
    await (await page.waitForSelector('::-p-aria(Setup token)')).type(server.setupToken());
    if (!c.musicDir) {
      await (await page.waitForSelector('::-p-aria(Music folder)')).type(server.musicDir);
    }
    await (await page.waitForSelector('::-p-aria(Create the account)')).click();

    // Signed in and past the scan: the albums of the generated library are on the album page.
    await page.waitForFunction(
      () => {
        const titles = [...document.querySelectorAll('.album-title')].map((el) => el.textContent);
        return titles.includes('First Run') && titles.includes('Afterwards');
      },
      { timeout: 120_000 },
    );
    assert.equal(await page.evaluate(() => location.hash), '#/albums');
    await page.waitForSelector('::-p-aria(Sign out)');
    assert.equal(server.sql('SELECT username FROM account'), server.username);
    assert.equal(server.sql('SELECT COUNT(*) FROM library'), '1');

    // The session survives a reload: the refresh cookie brings it back without the form.
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.album-title');
    assert.equal(await page.$('input[type="password"]'), null);
  },
];

webTest(...firstRun({ name: 'the server was given its music folder', musicDir: true }));
webTest(...firstRun({ name: 'the folder is typed into the setup form', musicDir: false }));
