// My account in the browser: the web password is changed (the current one asked, the other
// sessions ended) and the other devices signed out; an API token made with a scope is
// shown once and works with that scope only, until it is revoked; a Subsonic password set here
// signs a Subsonic player in, until it is revoked; the streaming quality chosen here is the
// account's default profile; a scrobbling link is made from its token, listed with its health
// and unlinked.
import assert from 'node:assert/strict';
import { webTest } from './harness.mjs';

async function bearerStatus(server, token, path, init = {}) {
  const response = await fetch(server.base + path, { ...init, headers: { authorization: `Bearer ${token}`, ...(init.headers || {}) } });
  return response.status;
}

async function subsonicPing(server, password) {
  const address = new URL(`${server.base}/rest/ping.view`);
  for (const [k, v] of Object.entries({ u: server.username, p: password, v: '1.16.1', c: 'account-test', f: 'json' })) {
    address.searchParams.set(k, v);
  }
  return (await (await fetch(address)).json())['subsonic-response'];
}

// The access token of another session of the harness's account, as another device would hold.
const otherSession = async (server) => {
  const answer = await fetch(`${server.base}/api/v2/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: server.username, password: server.password, device_name: 'elsewhere' }),
  });
  assert.equal(answer.status, 200);
  return (await answer.json()).access_token;
};

// The status of a password sign-in of the harness's account.
const login = (server, password) =>
  fetch(`${server.base}/api/v2/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: server.username, password, device_name: 'password check' }),
  }).then((r) => r.status);

webTest('an API token is made with a scope, shown once, works within it and stops when revoked', { tracks: 2 }, async ({ server, page }) => {
  page.on('dialog', (dialog) => void dialog.accept());
  await page.goto(`${server.base}/#/account`);
  await page.waitForSelector('h1 ::-p-text(My account)');
  await (await page.waitForSelector('#acc-tokens ~ form ::-p-aria(Name)')).type('backup script');
  await page.select('#acc-tokens ~ form select', 'read');
  await (await page.waitForSelector('::-p-aria(Create a token)')).click();
  const secret = await (await page.waitForSelector('::-p-aria(New token:)')).evaluate((el) => el.textContent.trim());
  assert.match(secret, /^twapi_/);

  const album = (await server.api('/api/v2/albums?limit=1')).body[0];
  assert.equal(await bearerStatus(server, secret, '/api/v2/albums?limit=1'), 200, 'the token reads');
  const write = await bearerStatus(server, secret, `/api/v2/favorites/album/${album.id}`, { method: 'PUT' });
  assert.ok(write === 403 || write === 404, `a read-only token may not star (${write})`);

  const row = await page.waitForSelector('table[aria-label="Tokens"] ::-p-text(backup script)');
  assert.ok(row);
  assert.ok(await page.$('table[aria-label="Tokens"] ::-p-text(Reading only)'), 'the list says what it allows');
  // Shown once: a reload lists it without its secret.
  await page.reload();
  await page.waitForSelector('table[aria-label="Tokens"] ::-p-text(backup script)');
  const html = await page.content();
  assert.ok(!html.includes(secret), 'the secret is not on the page again');

  await (await page.waitForSelector('::-p-aria(Revoke backup script)')).click();
  await page.waitForSelector('::-p-text(No tokens.)');
  assert.equal(await bearerStatus(server, secret, '/api/v2/albums?limit=1'), 401, 'revoked, it no longer reads');
});

webTest('a Subsonic password set on the account page signs a player in, and revoking it shuts the player out', { tracks: 2 }, async ({ server, page }) => {
  page.on('dialog', (dialog) => void dialog.accept());
  await page.goto(`${server.base}/#/account`);
  await page.waitForSelector('::-p-text(No Subsonic password is set.)');
  assert.notEqual((await subsonicPing(server, 'player pass 7')).status, 'ok', 'no password yet');
  await (await page.waitForSelector('::-p-aria(Password for players)')).type('player pass 7');
  await (await page.waitForSelector('#acc-subsonic ~ * ::-p-aria(Set)')).click();
  await page.waitForSelector('::-p-text(Set on)');
  assert.equal((await subsonicPing(server, 'player pass 7')).status, 'ok', 'the player signs in with it');

  // Replaced: the old one stops, the new one works, and the key for key-taking players is shown.
  await (await page.waitForSelector('::-p-aria(New password for players)')).type('player pass 8');
  await (await page.waitForSelector('::-p-aria(Replace)')).click();
  await page.waitForSelector('::-p-aria(API key:)');
  assert.equal((await subsonicPing(server, 'player pass 8')).status, 'ok');
  assert.notEqual((await subsonicPing(server, 'player pass 7')).status, 'ok');

  await (await page.waitForSelector('#acc-subsonic ~ * ::-p-aria(Revoke)')).click();
  await page.waitForSelector('::-p-text(No Subsonic password is set.)');
  assert.notEqual((await subsonicPing(server, 'player pass 8')).status, 'ok', 'revoked, the player is shut out');
});

webTest('the streaming quality chosen on the account page becomes the default profile, and original files remove it', { tracks: 2 }, async ({ server, page }) => {
  await page.goto(`${server.base}/#/account`);
  const format = await page.waitForSelector('::-p-aria(Format)');
  await format.select('opus');
  const rate = await page.waitForSelector('::-p-aria(Bit rate (kbit/s))');
  await rate.click({ clickCount: 3 });
  await rate.type('96');
  await (await page.waitForSelector('#acc-transcoding ~ form ::-p-aria(Save)')).click();
  await page.waitForSelector('::-p-text(Streaming quality saved.)');
  const profiles = await server.api('/api/v2/transcoding-profiles');
  const row = profiles.body.profiles.find((p) => p.client === null);
  assert.deepEqual([row?.format, row?.bitrate], ['opus', 96]);

  await page.reload();
  await (await page.waitForSelector('::-p-aria(Format)')).select('original');
  await (await page.waitForSelector('#acc-transcoding ~ form ::-p-aria(Save)')).click();
  for (let i = 0; i < 50; i++) {
    const now = await server.api('/api/v2/transcoding-profiles');
    if (!now.body.profiles.some((p) => p.client === null)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail('the default profile was not removed');
});

webTest('a ListenBrainz link is made from its token, listed with its health and unlinked', { tracks: 2 }, async ({ server, page }) => {
  page.on('dialog', (dialog) => void dialog.accept());
  await page.goto(`${server.base}/#/account`);
  await (await page.waitForSelector('::-p-aria(ListenBrainz (default) token)')).type('0123456789abcdef-token');
  await (await page.waitForSelector('::-p-aria(Link ListenBrainz (default)) ::-p-aria(Link)')).click();
  const item = await page.waitForSelector('ul[aria-label="Scrobbling links"] li');
  assert.match(await item.evaluate((el) => el.textContent), /ListenBrainz \(default\)\s*Working/);
  const links = await server.api('/api/v2/scrobble-links');
  assert.deepEqual(links.body.map((l) => [l.provider, l.destination]), [['listenbrainz', 'default']]);

  await (await page.waitForSelector('::-p-aria(Unlink ListenBrainz (default))')).click();
  await page.waitForSelector('::-p-text(No links.)');
  assert.deepEqual((await server.api('/api/v2/scrobble-links')).body, []);
  // Unlinked, it is offered again.
  await page.waitForSelector('::-p-aria(ListenBrainz (default) token)');
});

webTest('the web password is changed on the account page: the new one signs in, the old one no longer does, and only this session stays', { tracks: 2 }, async ({ server, page }) => {
  const elsewhere = await otherSession(server);
  await page.goto(`${server.base}/#/account`);
  // By the keyboard: the section may sit under the player bar, where a click would land on it.
  const field = async (name, text) => {
    const input = await page.waitForSelector(`::-p-aria(${name})`);
    await input.focus();
    await input.evaluate((el) => el.select());
    await page.keyboard.press('Backspace');
    await input.type(text);
  };
  const change = async () => {
    await (await page.waitForSelector('::-p-aria(Change the password)')).focus();
    await page.keyboard.press('Enter');
  };
  await field('New password', 'a brand new password 42');
  await field('New password again', 'a brand new password 42');
  await change();
  await page.waitForSelector('::-p-text(Enter your current password.)');
  await field('Current password', 'not the password');
  await change();
  await page.waitForSelector("::-p-text(The password is not this account's)");
  assert.equal(await login(server, server.password), 200);
  await field('Current password', server.password);
  await field('New password again', 'a brand new password 4');
  await change();
  await page.waitForSelector('::-p-text(The two passwords differ.)');
  await field('New password again', 'a brand new password 42');
  await change();
  await page.waitForSelector('::-p-text(The web password was changed.)');
  assert.equal(await login(server, 'a brand new password 42'), 200);
  assert.equal(await login(server, server.password), 401);
  // The other session ended; the page's own goes on.
  assert.equal((await fetch(`${server.base}/api/v2/libraries`, { headers: { authorization: `Bearer ${elsewhere}` } })).status, 401);
  await page.reload();
  await page.waitForSelector('::-p-aria(Current password)');
});

webTest('signing out the other devices ends every other session and keeps the page signed in', { tracks: 2 }, async ({ server, page }) => {
  const elsewhere = await otherSession(server);
  await page.goto(`${server.base}/#/account`);
  await (await page.waitForSelector('::-p-aria(Sign out my other devices)')).focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('::-p-text(other session)');
  assert.equal((await fetch(`${server.base}/api/v2/libraries`, { headers: { authorization: `Bearer ${elsewhere}` } })).status, 401);
  await page.reload();
  await page.waitForSelector('::-p-aria(Sign out my other devices)');
});
