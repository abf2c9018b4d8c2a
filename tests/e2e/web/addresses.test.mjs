// The addresses the server and the identity provider hand a browser, each answered by its page of
// the client: a native client's consent page (/authorize) from its opening to a working session,
// its cancel and its refusals; an administrator's invitation (/login/oidc/invitation#…) through a
// real provider back to /login/oidc, and a provider sign-in that returns to the consent page; a
// provider's return this tab cannot finish; and the account page a Last.fm link returns to
// (/settings/scrobbling?linked=lastfm&destination=…).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, startServer, test, webTest } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tracks = [{ title: 'Handshake', artist: 'Grant', album: 'Codes', duration: 2 }];

// A native client's loopback listener: it records every request the browser brings it.
async function nativeClient(t) {
  const seen = [];
  let arrived = () => {};
  const server = http.createServer((request, response) => {
    seen.push(new URL(request.url, 'http://127.0.0.1'));
    response.writeHead(200, { 'content-type': 'text/plain' });
    response.end('You can go back to the app.');
    arrived();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return {
    redirect: `http://127.0.0.1:${server.address().port}/callback`,
    seen,
    next: () => new Promise((resolve) => {
      arrived = resolve;
    }),
  };
}

function pkce() {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  return { verifier, challenge };
}

function authorizeAddress(base, params) {
  return `${base}/authorize?${new URLSearchParams(params)}`;
}

// The sign-in form wherever the page shows it, filled as a person would.
async function signInHere(page, server) {
  await (await page.waitForSelector('form input[name="username"]')).type(server.username);
  await (await page.waitForSelector('form input[name="password"]')).type(server.password);
  await (await page.waitForSelector('form button[type="submit"]')).click();
  await page.waitForFunction(() => !document.querySelector('input[type="password"]'));
}

const bodyText = (page) => page.evaluate(() => document.body.innerText);

webTest(
  'a native client is sent through sign-in to the consent page and redeems its code',
  { tracks, signIn: false },
  async ({ t, server, page }) => {
    const client = await nativeClient(t);
    const { verifier, challenge } = pkce();
    const state = 'st a&te';
    await page.goto(
      authorizeAddress(server.base, {
        client_id: 'Pocket Player',
        redirect_uri: client.redirect,
        code_challenge: challenge,
        state,
        device_name: 'Pocket phone',
      }),
    );
    // Not signed in: the sign-in form first, then the consent page at the same address.
    await signInHere(page, server);
    await page.waitForSelector('h1 ::-p-text(Allow an app to use your account?)');
    assert.match(page.url(), /\/authorize\?client_id=Pocket\+Player/);
    const shown = await bodyText(page);
    for (const text of ['Pocket Player', 'Pocket phone', client.redirect, server.username]) {
      assert.ok(shown.includes(text), `the page shows ${text}: ${shown}`);
    }
    if (process.env.TARNWICK_CONSENT_SCREENSHOT) {
      await page.screenshot({ path: process.env.TARNWICK_CONSENT_SCREENSHOT });
    }

    const arrived = client.next();
    await (await page.waitForSelector('button ::-p-text(Allow)')).click();
    await arrived;
    const back = client.seen.at(-1);
    assert.equal(back.pathname, '/callback');
    assert.equal(back.searchParams.get('state'), state);
    const code = back.searchParams.get('code');
    assert.match(code ?? '', /^twc_/);

    // The client redeems the code with its verifier and holds a working session.
    const exchange = (body) =>
      fetch(`${server.base}/api/v2/oauth/token`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
      });
    const redeemed = await exchange({
      code,
      code_verifier: verifier,
      client_id: 'Pocket Player',
      redirect_uri: client.redirect,
    });
    assert.equal(redeemed.status, 200, await redeemed.clone().text());
    const tokens = await redeemed.json();
    const albums = await fetch(`${server.base}/api/v2/albums`, {
      headers: { authorization: `Bearer ${tokens.access_token}` },
    });
    assert.equal(albums.status, 200);
    assert.ok((await albums.text()).includes('Codes'));
    assert.equal(
      server.sql("SELECT device_name || ' ' || client_id FROM oauth_authorization").trim(),
      'Pocket phone Pocket Player',
    );
    // A code is spent once.
    const again = await exchange({
      code,
      code_verifier: verifier,
      client_id: 'Pocket Player',
      redirect_uri: client.redirect,
    });
    assert.notEqual(again.status, 200);
  },
);

webTest(
  'cancelling the consent sends access_denied and the state to the client and grants nothing',
  { tracks },
  async ({ t, server, page }) => {
    const client = await nativeClient(t);
    await page.goto(
      authorizeAddress(server.base, {
        client_id: 'Pocket Player',
        redirect_uri: `${client.redirect}?from=app`,
        code_challenge: pkce().challenge,
        state: 'keep-me',
      }),
    );
    await page.waitForSelector('h1 ::-p-text(Allow an app to use your account?)');
    // Without a device name the client's name stands for it.
    assert.ok((await bodyText(page)).includes('Device name\nPocket Player'));
    const arrived = client.next();
    await (await page.waitForSelector('button ::-p-text(Cancel)')).click();
    await arrived;
    const back = client.seen.at(-1);
    assert.equal(back.search, '?from=app&error=access_denied&state=keep-me');
    assert.equal(server.sql('SELECT count(*) FROM oauth_authorization').trim(), '0');
  },
);

webTest(
  'a consent request without its values or with a refused redirect shows an error and no approval',
  { tracks },
  async ({ server, page }) => {
    const challenge = pkce().challenge;
    const cases = [
      [{ client_id: 'P', redirect_uri: 'http://192.168.1.20/cb', code_challenge: challenge }, 'http://192.168.1.20/cb'],
      [{ client_id: 'P', redirect_uri: 'myapp://cb', code_challenge: challenge }, 'myapp://cb'],
      [{ client_id: 'P', redirect_uri: 'https://app.example/cb#x', code_challenge: challenge }, 'https://app.example/cb#x'],
      [{ redirect_uri: 'http://127.0.0.1:9/cb', code_challenge: challenge }, 'client_id'],
      [{ client_id: 'P', code_challenge: challenge }, 'redirect_uri'],
      [{ client_id: 'P', redirect_uri: 'http://127.0.0.1:9/cb' }, 'code_challenge'],
    ];
    for (const [params, named] of cases) {
      await page.goto(authorizeAddress(server.base, params));
      const alert = await page.waitForSelector('[role="alert"] ::-p-text(This request from an app cannot be used.)');
      assert.ok(alert);
      const text = await bodyText(page);
      assert.ok(text.includes(named), `${JSON.stringify(params)}: ${text}`);
      assert.equal(await page.$('button ::-p-text(Allow)'), null, JSON.stringify(params));
      assert.equal(await page.$('button ::-p-text(Cancel)'), null, JSON.stringify(params));
    }
    assert.equal(server.sql('SELECT count(*) FROM oauth_authorization').trim(), '0');
  },
);

webTest(
  'the account page a Last.fm link returns to says the link was made',
  { tracks },
  async ({ server, page }) => {
    await page.goto(`${server.base}/settings/scrobbling?linked=lastfm&destination=home`);
    await page.waitForSelector('[role="status"] ::-p-text(Last.fm is linked: your plays go to home from now on.)');
    await page.waitForSelector('h2#acc-scrobbling');
    const address = new URL(page.url());
    assert.equal(address.pathname, '/');
    assert.equal(address.hash, '#/account?linked=lastfm&destination=home&section=scrobbling');
    // The plain settings address is the account page too.
    await page.goto(`${server.base}/settings`);
    await page.waitForSelector('h1 ::-p-text(My account)');
    assert.equal(await page.$('[role="status"] ::-p-text(Last.fm is linked)'), null);
  },
);

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// The tests' standards-compliant identity provider (npm oidc-provider), with this server's
// /login/oidc as the redirect address of its client "tarnwick".
async function identityProvider(t, serverPort) {
  const child = spawn(process.execPath, [path.join(here, '..', 'oidc', 'provider.mjs'), String(serverPort)], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  t.after(() => child.kill('SIGKILL'));
  let output = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the provider did not start: ${output}`)), 30_000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /listening (\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.on('exit', (status) => reject(new Error(`the provider ended (${status}): ${output}`)));
  });
  return `http://127.0.0.1:${port}`;
}

// The provider's own pages: its login form (any name signs in as itself), then its consent.
async function signInAtProvider(page, login) {
  await (await page.waitForSelector('input[name="login"]')).type(login);
  await (await page.waitForSelector('input[name="password"]')).type('x');
  await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
  const consent = await page.$('button[type="submit"]');
  if (consent && new URL(page.url()).pathname.includes('/interaction/')) {
    await Promise.all([page.waitForNavigation(), consent.click()]);
  }
}

// The server at a port known beforehand: the provider and the public address both name it.
const port = await freePort();
const providerOptions = (issuer) => ({
  tracks,
  signIn: false,
  env: {
    TARNWICK_BIND: `127.0.0.1:${port}`,
    TARNWICK_PUBLIC_URL: `http://127.0.0.1:${port}`,
    TARNWICK_OIDC_ISSUER: issuer,
    TARNWICK_OIDC_CLIENT_ID: 'tarnwick',
    TARNWICK_OIDC_CLIENT_SECRET: 'tarnwick-secret',
    TARNWICK_OIDC_NAME: 'Test Provider',
  },
  // The provider's own pages (their fonts, their icon) are not this client's.
  allowConsoleAt: [new RegExp(`^${issuer}/`), /^https:\/\/fonts\.googleapis\.com\//],
});

// The provider has to know the server's port before the server starts, so the case starts both
// itself rather than through webTest's server.
test('provider sign-ins come back to the consent page, and an invitation links the account', { timeout: 300_000 }, async (t) => {
  const issuer = await identityProvider(t, port);
  const [server, browser] = await Promise.all([startServer(providerOptions(issuer)), launchBrowser()]);
  t.after(async () => {
    await browser.close();
    await server.stop();
  });
  const page = await openPage(t, browser, providerOptions(issuer));

  // The provider's return that this tab holds no attempt for.
  await page.goto(`${server.base}/login/oidc?state=${'s'.repeat(43)}&code=stray`);
  await page.waitForSelector('h1 ::-p-text(This sign-in cannot be finished here)');
  await page.waitForSelector('a ::-p-text(Back to Tarnwick)');

  // A native client's consent page, signed in to through the provider: the page comes back to
  // /authorize with its query once the provider returns to /login/oidc.
  const native = await openPage(t, await browser.createBrowserContext(), providerOptions(issuer));
  const client = await nativeClient(t);
  await native.goto(
    authorizeAddress(server.base, {
      client_id: 'Desk Player',
      redirect_uri: client.redirect,
      code_challenge: pkce().challenge,
    }),
  );
  await Promise.all([
    native.waitForNavigation(),
    (await native.waitForSelector('button ::-p-text(Sign in with Test Provider)')).click(),
  ]);
  await signInAtProvider(native, 'desk-person');
  await native.waitForSelector('h1 ::-p-text(Allow an app to use your account?)');
  assert.match(native.url(), /\/authorize\?client_id=Desk\+Player&redirect_uri=/);
  assert.ok((await bodyText(native)).includes('desk-person'));
  const arrived = client.next();
  await (await native.waitForSelector('button ::-p-text(Allow)')).click();
  await arrived;
  assert.match(client.seen.at(-1).searchParams.get('code') ?? '', /^twc_/);

  // An invitation for the account, as an administrator issues it.
  const issued = await server.api(`/api/v2/admin/users/${server.username}/oidc/invitation`, { method: 'POST' });
  assert.equal(issued.status, 200, JSON.stringify(issued.body));
  const { address } = issued.body;
  assert.ok(address.startsWith(`http://127.0.0.1:${port}/login/oidc/invitation#`), address);

  // Opened without a session: the page names the provider and starts its sign-in.
  await page.goto(address);
  await page.waitForSelector('h1 ::-p-text(Link your account)');
  assert.ok((await bodyText(page)).includes('Test Provider'));
  await Promise.all([page.waitForNavigation(), page.click('button ::-p-text(Sign in with Test Provider)')]);
  await signInAtProvider(page, 'invited-person');

  // Back at /login/oidc: the completion links the identity and signs the account in.
  await page.waitForSelector('nav#nav li a');
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(
    server.sql(
      "SELECT a.username FROM account_oidc_identity i JOIN account a ON a.id = i.user_id WHERE i.subject = 'invited-person'",
    ).trim(),
    server.username,
  );
  assert.equal(server.sql('SELECT count(*) FROM account_oidc_invitation').trim(), '0');
});
