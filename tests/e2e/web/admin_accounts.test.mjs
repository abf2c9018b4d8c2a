// Accounts from the browser: an administrator creates an account, which then signs in in another
// browser profile, and manages it (role, Subsonic password, deletion with what goes with it
// said); a member without the role sees no administration pages, and the API refuses their
// routes to it anyway; the server page and the update check's question, against a manifest
// served on the loopback address.
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, openPage, signIn, startServer, test, webTest } from './harness.mjs';

async function bearerOf(server, username, password) {
  const login = await fetch(`${server.base}/api/v2/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username, password, device_name: 'admin test' }),
  });
  assert.equal(login.status, 200, `${username} signs in`);
  return (await login.json()).access_token;
}

async function type(page, label, text) {
  const field = await page.waitForSelector(`::-p-aria(${label})`);
  await field.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await field.click({ clickCount: 3 });
  await field.type(text);
}

// Clicks a control by its accessible name, brought to the middle of the view first so that the
// player bar fixed at the bottom does not cover it.
async function press(page, label) {
  const control = await page.waitForSelector(`::-p-aria(${label})`);
  await control.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await control.click();
}

async function user(server, name) {
  const list = await server.api('/api/v2/admin/users');
  assert.equal(list.status, 200);
  return list.body.find((u) => u.username === name);
}

webTest('an administrator creates an account that signs in elsewhere, then manages and deletes it', { tracks: 2 }, async ({ t, server, browser, page }) => {
  // Through the menu: the administration part of the navigation holds the accounts page.
  await (await page.waitForSelector('nav ::-p-aria(Accounts)')).click();
  await page.waitForSelector('h1 ::-p-text(Accounts)');
  await page.waitForSelector(`::-p-aria(Manage ${server.username})`);

  // A password that differs from its repeat is stopped in the page.
  await type(page, 'User name', 'ada');
  await type(page, 'Password', 'ada password 12');
  await type(page, 'Password again', 'something else');
  await press(page, 'Create the account');
  await page.waitForSelector('[role="alert"] ::-p-text(The two passwords differ)');
  assert.equal(await user(server, 'ada'), undefined);
  await type(page, 'Password again', 'ada password 12');
  await press(page, 'Create the account');
  await page.waitForSelector('::-p-aria(Manage ada)');
  const made = await user(server, 'ada');
  assert.equal(made?.role, 'user');
  assert.equal(made?.disabled, false);

  // The new account signs in in another profile, and is a listener there.
  const other = await browser.createBrowserContext();
  t.after(() => other.close().catch(() => {}));
  const second = await openPage(t, other);
  await signIn(second, { ...server, username: 'ada', password: 'ada password 12' });
  await second.waitForSelector('nav ::-p-aria(Albums)');
  assert.equal(await second.$('nav ::-p-aria(Accounts)'), null, 'a listener has no accounts page in the menu');
  await other.close();

  // Managed: made an administrator, given a Subsonic password (its key shown once), revoked.
  await press(page, 'Manage ada');
  await page.select(`::-p-aria(Role of ada)`, 'admin');
  await press(page, 'Save the role');
  // The badge, not the row: the role list's own option reads "Administrator" before the save lands.
  await page.waitForFunction(() => [...document.querySelectorAll('.admin-account')].some((li) => li.querySelector('.admin-account-name')?.textContent === 'ada' && li.querySelector('.admin-badge')?.textContent === 'Administrator'));
  assert.equal((await user(server, 'ada')).role, 'admin');

  await type(page, 'New Subsonic password for ada', 'player pass 77');
  await press(page, 'Set the Subsonic password');
  const key = await page.waitForSelector('::-p-aria(API key)');
  assert.ok((await key.evaluate((el) => el.textContent)).length > 10, 'the key is shown');
  assert.equal((await user(server, 'ada')).has_subsonic_credential, true);
  await press(page, 'Revoke the Subsonic password');
  await page.waitForFunction(async () => !document.body.textContent.includes('Revoke the Subsonic password'));
  assert.equal((await user(server, 'ada')).has_subsonic_credential, false);

  // A web password set here is the one that signs in.
  await type(page, 'New web password for ada', 'ada second pass 3');
  await press(page, 'Set the web password');
  await page.waitForSelector('::-p-text(The web password of ada was set)');
  await bearerOf(server, 'ada', 'ada second pass 3');

  // Disabled, it no longer signs in.
  await press(page, 'Disable ada');
  await page.waitForSelector('::-p-aria(Enable ada)');
  assert.equal((await user(server, 'ada')).disabled, true);

  // The deletion says what goes with the account before it is done; kept, nothing happens.
  await press(page, 'Delete ada…');
  const bar = await page.waitForSelector('[role="alertdialog"]');
  const words = await bar.evaluate((el) => el.textContent);
  assert.match(words, /playlists/);
  assert.match(words, /play history/);
  assert.match(words, /music files and the libraries stay/);
  await press(page, 'Keep it');
  assert.ok(await user(server, 'ada'), 'kept');
  await press(page, 'Delete ada…');
  await press(page, 'Delete the account');
  await page.waitForFunction(() => !document.querySelector('[aria-label="Manage ada"]'));
  assert.equal(await user(server, 'ada'), undefined);
  // The administrator's own row offers no deletion.
  await press(page, `Manage ${server.username}`);
  await page.waitForSelector(`::-p-aria(Role of ${server.username})`);
  assert.equal(await page.$(`::-p-aria(Delete ${server.username}…)`), null);
});

webTest('a member without the role sees no administration pages, and the API refuses the routes anyway', { tracks: 2, signIn: false }, async ({ server, page }) => {
  const created = await server.api('/api/v2/admin/users', {
    method: 'POST',
    body: JSON.stringify({ username: 'bob', web_password: 'bob password 123', role: 'user' }),
  });
  assert.equal(created.status, 201, JSON.stringify(created.body));
  const adminCalls = [];
  page.on('request', (request) => {
    const where = new URL(request.url()).pathname;
    if (where.startsWith('/api/v2/admin/') || where === '/api/v2/server/update') adminCalls.push(where);
  });
  await signIn(page, { ...server, username: 'bob', password: 'bob password 123' });
  for (const label of ['Accounts', 'Server']) {
    assert.equal(await page.$(`nav ::-p-aria(${label})`), null, `no ${label} entry in the menu`);
  }
  for (const hash of ['#/admin-accounts', '#/admin-server']) {
    await page.evaluate((h) => {
      location.hash = h;
    }, hash);
    await page.waitForSelector('h1 ::-p-text(Not available)');
    assert.equal(await page.$('::-p-aria(Create the account)'), null);
  }
  assert.deepEqual(adminCalls, [], 'the page asked nothing of the administration routes');

  const bearer = await bearerOf(server, 'bob', 'bob password 123');
  const routes = [
    ['GET', '/api/v2/admin/users'],
    ['POST', '/api/v2/admin/users', { username: 'eve', web_password: 'eve password 1', role: 'admin' }],
    ['PATCH', `/api/v2/admin/users/${server.username}`, { disabled: true }],
    ['PATCH', '/api/v2/admin/users/bob', { role: 'admin' }],
    ['DELETE', `/api/v2/admin/users/${server.username}`],
    ['PUT', `/api/v2/admin/users/${server.username}/subsonic-credential`, { password: 'taken over 1' }],
    ['DELETE', `/api/v2/admin/users/${server.username}/subsonic-credential`],
    ['GET', '/api/v2/server/update'],
    ['PUT', '/api/v2/server/update', { enabled: true }],
  ];
  for (const [method, where, body] of routes) {
    const answer = await fetch(server.base + where, {
      method,
      headers: { authorization: `Bearer ${bearer}`, ...(body ? { 'content-type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    assert.equal(answer.status, 403, `${method} ${where}`);
  }
  assert.equal((await user(server, 'bob')).role, 'user');
  assert.equal((await user(server, server.username)).disabled, false);
});

// A release manifest on the loopback address, as the update check reads it.
async function manifestServer(t, manifest) {
  const asked = [];
  const site = http.createServer((request, response) => {
    asked.push(request.url);
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(JSON.stringify(manifest));
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => site.close(resolve)));
  return { url: `http://127.0.0.1:${site.address().port}`, asked };
}

const release = {
  version: '99.1.0',
  tag: 'v99.1.0',
  published_at: '2026-12-01T10:00:00Z',
  page: 'https://releases.example/tarnwick/v99.1.0',
  notes: 'https://releases.example/tarnwick/v99.1.0/NOTES.md',
};

test('the server asks an administrator before it looks for updates, then shows the new version with its notes and page', { timeout: 300_000 }, async (t) => {
  const site = await manifestServer(t, release);
  const server = await startServer({ tracks: 1, env: { TARNWICK_UPDATE_CHECK: 'ask', TARNWICK_UPDATE_URL: site.url } });
  let browser = null;
  t.after(async () => {
    await browser?.close();
    await server.stop();
  });
  browser = await launchBrowser();
  const page = await openPage(t, browser);
  await signIn(page, server);

  // Nothing is read before the question is answered.
  const question = await page.waitForSelector('[role="region"][aria-label="Update check"]');
  assert.match(await question.evaluate((el) => el.textContent), /May this server look for new versions/);
  assert.deepEqual(site.asked, [], 'asking reads nothing');
  await press(page, 'Yes, look for new versions');
  const notice = await page.waitForSelector('[role="region"][aria-label="New version"]', { timeout: 20_000 });
  assert.match(await notice.evaluate((el) => el.textContent), /Tarnwick 99\.1\.0 is available/);
  assert.equal(await notice.$eval('::-p-aria(Release notes)', (a) => a.href), release.notes);
  assert.equal(await notice.$eval('::-p-aria(Release page)', (a) => a.href), release.page);
  assert.ok(site.asked.length >= 1, 'the check read the manifest');
  const status = await server.api('/api/v2/server/update');
  assert.equal(status.body.decision, true);

  // The server page: the version, the API reference, the release.
  await (await page.waitForSelector('nav ::-p-aria(Server)')).click();
  await page.waitForSelector('h1 ::-p-text(Server)');
  await page.waitForSelector(`::-p-text(Tarnwick ${status.body.current}, following)`);
  const reference = await page.$eval('::-p-aria(API reference)', (a) => a.href);
  assert.equal(new URL(reference).pathname, '/reference');
  assert.equal((await fetch(reference)).status, 200, 'the reference page is served');
  await page.waitForSelector('h3 ::-p-text(Tarnwick 99.1.0 is available)');

  // Turned off from the page, the server records it, and the notice goes.
  await press(page, 'Turn the update check off');
  await page.waitForSelector('::-p-text(does not look for new versions)');
  assert.equal((await server.api('/api/v2/server/update')).body.decision, false);
  assert.equal(await page.$('[role="region"][aria-label="New version"]'), null);
});
