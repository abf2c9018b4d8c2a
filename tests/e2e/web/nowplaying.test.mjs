// Now playing: what another account of the server is playing shows on the page, with who plays it,
// and the page looks again on its own as it changes.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

const tracks = [
  { title: 'Morning Tide', artist: 'Quay', album: 'Tides', track: 1, duration: 5 },
  { title: 'Evening Tide', artist: 'Quay', album: 'Tides', track: 2, duration: 5 },
];

webTest("another account's track shows on the now-playing page and follows its next one", { tracks }, async ({ server, page }) => {
  const made = await server.api('/api/v2/admin/users', {
    method: 'POST',
    body: JSON.stringify({ username: 'friend', web_password: 'friend pass 1234', role: 'user' }),
  });
  assert.ok(made.status < 300, `the second account is made (${made.status}): ${JSON.stringify(made.body)}`);
  const friendId = made.body.id ?? made.body.user?.id;
  const libraries = await server.api('/api/v2/libraries');
  for (const library of libraries.body) {
    const member = await server.api(`/api/v2/libraries/${library.id}/members/${friendId}`, { method: 'PUT', body: JSON.stringify({ role: 'listener' }) });
    assert.ok(member.status < 300, `the friend may read the library (${member.status}): ${JSON.stringify(member.body)}`);
  }
  const login = await fetch(`${server.base}/api/v2/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: 'friend', password: 'friend pass 1234', device_name: 'friend player' }),
  });
  assert.equal(login.status, 200);
  const bearer = (await login.json()).access_token;
  const songs = (await server.api('/api/v2/songs?limit=10')).body;
  const byTitle = Object.fromEntries(songs.map((s) => [s.title, s.id]));
  const nowPlaying = async (title) => {
    const response = await fetch(`${server.base}/api/v2/scrobbles`, {
      method: 'POST',
      headers: { authorization: `Bearer ${bearer}`, 'content-type': 'application/json' },
      body: JSON.stringify({ track_id: byTitle[title], submission: false }),
    });
    assert.ok(response.status < 300, `now playing is reported (${response.status})`);
  };

  // The page looks again every 10 s; the case has it look every second (the client's knob in the
  // tab's storage), since what it checks is that the page looks again, not how often.
  await page.evaluate(() => localStorage.setItem('tarnwick.test.nowPlayingPollMs', '1000'));
  await page.goto(`${server.base}/#/now-playing`);
  await page.waitForSelector('::-p-text(Nobody is playing anything right now.)');
  await nowPlaying('Morning Tide');
  await page.reload();
  const entry = await page.waitForSelector('ul[aria-label="Playing now"] li');
  const text = await entry.evaluate((el) => el.textContent);
  assert.match(text, /friend/);
  assert.match(text, /Morning Tide/);
  assert.match(text, /Quay/);

  // Its next track shows without a reload.
  await nowPlaying('Evening Tide');
  await page.waitForSelector('ul[aria-label="Playing now"] ::-p-text(Evening Tide)', { timeout: 20_000 });
});
