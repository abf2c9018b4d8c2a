// The browser tests' common ground: the real server binary on 127.0.0.1 port 0 with a temporary
// data folder and a generated library, Debian's Chromium driven by puppeteer-core, and a page that
// fails its test when it logs a CSP violation or a console error.
//
// Exports:
//   makeLibrary(dir, tracks)          writes tagged audio files; `tracks` is a count or a list of
//                                     {title, artist, album, track, duration, genre, year}; answers
//                                     the list written (with `path`)
//   startServer(options)              the server; options: tracks (as makeLibrary, default 6),
//                                     setup (default true: the account exists and the first scan
//                                     has finished), musicDir (false: TARNWICK_MUSIC_DIR unset),
//                                     ingress (true: also the ingress listener behind a local
//                                     stand-in for the ingress proxy), env (more variables),
//                                     keptLibrary (a folder to make the library in once and
//                                     reuse on later runs, for benchmarks), scanTimeout (ms),
//                                     fresh (default: when setup is false) a data folder of
//                                     nothing, not the copy of a first start's,
//                                     qualityAnalysis (default: when setup is false) the
//                                     server's quality analysis of the scanned files on,
//                                     keptCatalogue (true: the library and the data folder
//                                     after its setup and first scan are made once for the
//                                     build and copied, for a case about a large library's
//                                     pages rather than its scan)
//                                     → {base, ingressBase, dataDir, musicDir, tracks, username,
//                                        password, setupToken(), setup(), waitForScan(),
//                                        api(path, init), sql(query), stop()}
//   launchBrowser({protocolTimeout})  a browser with the test flags and nothing stored: a context
//                                     of one of the run's shared browsers under ctest, else
//                                     Chromium of its own with a fresh profile
//   launchOwnBrowser(options)         always Chromium of its own (browser_host.mjs runs it)
//   openPage(t, browser, options)     a new page watched for console errors, page errors and CSP
//                                     violations; t.after checks them (options.allowConsole: a
//                                     list of RegExps of messages the test expects;
//                                     options.allowConsoleAt: RegExps of the addresses whose
//                                     messages are not the client's, such as another site's page;
//                                     gapless: true keeps the player's default of decoded,
//                                     gapless playback, else the tab plays through the media
//                                     element; probe: true opens the player's test probe)
//   signIn(page, server, {base})      opens the client at base (default server.base) and signs in
//                                     through its form
//   webTest(name, options, fn)        a node:test test with its own server, browser and page:
//                                     fn({t, server, browser, page}); everything is stopped after
//   test(name[, options], fn)         node:test's test, in this run's share of the file's cases
//   assertClean(page)                 throws when the page logged a problem so far
//   problems(page)                    the list of problems logged so far
//
// ctest gives TARNWICK_SERVER_BINARY (the binary under test), CHROMIUM (else `chromium` on
// PATH is used) and TARNWICK_WEB_BROWSER, the folder of the runs' shared browsers: the cases of
// one ctest run share a few Chromiums (browser_host.mjs, each started by the first case that
// asks for it and gone with the run; sharedBrowserCount says how many), each case in browser
// contexts of its own. Without that variable (a file run by hand) every case launches its own.
// Nothing is downloaded.
//
// ctest runs a file of several cases as several entries, so that its cases run side by side:
// TARNWICK_WEB_SHARD=K/N runs the file's K-th, (K+N)-th, … cases (every case has its own
// server, browser context and data folder, so none needs another to run first).
// The N entries together run every case once; an entry that finds no case of its own fails,
// since ctest then counted more cases than the file has.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createHash } from 'node:crypto';
import { closeSync, constants as fsConstants, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import nodeTest from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
// puppeteer-core is installed with the web client's packages.
const require = createRequire(path.join(repo, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');

export const password = 'correct horse battery 1';
export const username = 'listener';

// Every child process of the tests runs under a memory limit.
const serverMemory = 4 * 1024 * 1024 * 1024;
export const browserMemory = 6 * 1024 * 1024 * 1024;

function serverBinary() {
  const binary = process.env.TARNWICK_SERVER_BINARY;
  if (!binary || !existsSync(binary)) {
    throw new Error(`TARNWICK_SERVER_BINARY must name the server binary (got ${binary})`);
  }
  return path.resolve(binary);
}

function chromiumPath() {
  const named = process.env.CHROMIUM;
  if (named) {
    return named;
  }
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (existsSync(candidate)) {
        return candidate;
      }
    }
  }
  throw new Error('chromium was not found (scripts/install-deps installs it)');
}

function tempDir(tag) {
  return mkdtempSync(path.join(os.tmpdir(), `tw-web-${tag}-`));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- the library ------------------------------------------------------------------------------

function trackList(tracks) {
  if (Array.isArray(tracks)) {
    return tracks.map((track, i) => ({ track: i + 1, duration: 3, ...track }));
  }
  // A count: albums of ten tracks, five artists taking turns; numbers padded so that the order
  // by title or album is the order of the numbers.
  const list = [];
  const songDigits = Math.max(5, String(tracks).length);
  const albumDigits = Math.max(4, String(Math.ceil(tracks / 10)).length);
  for (let i = 0; i < tracks; i += 1) {
    const album = Math.floor(i / 10);
    list.push({
      title: `Song ${String(i + 1).padStart(songDigits, '0')}`,
      artist: `Artist ${(album % 5) + 1}`,
      album: `Album ${String(album + 1).padStart(albumDigits, '0')}`,
      track: (i % 10) + 1,
      duration: 3,
    });
  }
  return list;
}

// An ID3v2.3 tag of text frames (UTF-16 with a byte order mark, so any title fits).
function id3Tag(frames) {
  const parts = [];
  for (const [id, value] of frames) {
    if (value === undefined || value === null || value === '') {
      continue;
    }
    const text = Buffer.concat([Buffer.from([1, 0xff, 0xfe]), Buffer.from(String(value), 'utf16le')]);
    const head = Buffer.alloc(10);
    head.write(id, 0, 'latin1');
    head.writeUInt32BE(text.length, 4);
    parts.push(head, text);
  }
  const body = Buffer.concat(parts);
  const header = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0]);
  // The size is written in seven bits a byte.
  for (let i = 0; i < 4; i += 1) {
    header[9 - i] = (body.length >> (7 * i)) & 0x7f;
  }
  return Buffer.concat([header, body]);
}

// Each distinct duration is encoded once by ffmpeg; every track is that file behind a tag of
// its own, written directly (10,000 tracks take a second or two, not the minutes of one ffmpeg
// run per track). Copies differ in their tags, so no two files have the same bytes.
export function makeLibrary(dir, tracks) {
  const list = trackList(tracks);
  mkdirSync(dir, { recursive: true });
  const templates = new Map();
  const work = tempDir('tones');
  try {
    for (const duration of new Set(list.map((track) => track.duration))) {
      const args = [
        'ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi',
        '-i', `sine=frequency=${330 + templates.size * 110}:duration=${duration}:sample_rate=22050`,
        '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '16k', '-write_xing', '1', '-id3v2_version', '0',
      ];
      templates.set(
        duration,
        keptFixture(args, '.mp3', (file) => {
          execFileSync('prlimit', [`--as=${2 * 1024 * 1024 * 1024}`, ...args, file], {
            stdio: ['ignore', 'ignore', 'inherit'],
          });
        }) ?? makeOnce(work, args, duration),
      );
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  const made = new Set();
  return list.map((track, i) => {
    const folder = path.join(dir, track.album.replace(/[^\p{L}\p{N} _-]/gu, '_'));
    if (!made.has(folder)) {
      mkdirSync(folder, { recursive: true });
      made.add(folder);
    }
    const file = path.join(folder, `${String(track.track).padStart(2, '0')} ${i}.mp3`);
    const tag = id3Tag([
      ['TIT2', track.title],
      ['TPE1', track.artist],
      ['TPE2', track.albumArtist ?? track.artist],
      ['TALB', track.album],
      ['TRCK', track.track],
      ['TCON', track.genre],
      ['TYER', track.year],
    ]);
    writeFileSync(file, Buffer.concat([tag, templates.get(track.duration)]));
    return { ...track, path: file };
  });
}

// The folder beside the server binary where the end-to-end tests keep what they make once for
// the build (the C++ tests' generated media live there too), or null when no
// binary is named (then everything is made afresh).
function fixturesFolder() {
  const binary = process.env.TARNWICK_SERVER_BINARY;
  return binary && existsSync(binary) ? path.dirname(path.resolve(binary)) : null;
}

// The bytes of a file made by `make(file)` for the command `args`, made once for the build and
// then read from `e2e-fixtures/` (keyed by the command): the cases of a run, side by side, each
// make their own file and rename it into place whole. Null when there is no such folder.
function keptFixture(args, extension, make) {
  const folder = fixturesFolder();
  if (!folder) {
    return null;
  }
  const dir = path.join(folder, 'e2e-fixtures');
  mkdirSync(dir, { recursive: true });
  const key = createHash('sha256').update(JSON.stringify(args)).digest('hex').slice(0, 24);
  const kept = path.join(dir, `web-${key}${extension}`);
  if (existsSync(kept)) {
    return readFileSync(kept);
  }
  const temporary = path.join(dir, `web-${key}-${process.pid}-${Date.now()}${extension}`);
  try {
    make(temporary);
    renameSync(temporary, kept);
  } finally {
    rmSync(temporary, { force: true });
  }
  return readFileSync(kept);
}

function makeOnce(work, args, duration) {
  const file = path.join(work, `tone-${duration}.mp3`);
  execFileSync('prlimit', [`--as=${2 * 1024 * 1024 * 1024}`, ...args, file], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return readFileSync(file);
}

// A first start's database and instance key, kept for the build beside the binary by the C++
// end-to-end tests (server_support.cpp, data_template, under the same name: the binary's size
// and modification time): a server that starts on a copy skips the migrations, most of the CPU
// of its start. Until a test has made it, a case's server starts from nothing, as it would.
const dataTemplateFiles = ['tarnwick.db', 'instance.key'];

function seedDataTemplate(dataDir) {
  const folder = fixturesFolder();
  if (!folder) {
    return;
  }
  const binary = statSync(serverBinary(), { bigint: true });
  const template = path.join(folder, `e2e-data-template-${binary.size}-${binary.mtimeNs}`);
  if (!existsSync(template)) {
    return;
  }
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  for (const name of dataTemplateFiles) {
    copyFileSync(path.join(template, name), path.join(dataDir, name), fsConstants.COPYFILE_EXCL);
  }
}

// A library folder kept between runs (for benchmarks): made once, then reused while its list of
// tracks says it holds the same count.
function keptLibrary(dir, tracks) {
  const listFile = path.join(dir, 'tracks.json');
  const wanted = Array.isArray(tracks) ? tracks.length : tracks;
  if (existsSync(listFile)) {
    const kept = JSON.parse(readFileSync(listFile, 'utf8'));
    if (kept.length === wanted) {
      return kept;
    }
  }
  rmSync(dir, { recursive: true, force: true });
  const list = makeLibrary(dir, tracks);
  writeFileSync(listFile, JSON.stringify(list));
  return list;
}

// A library of `tracks` and a data folder of the server after its setup and first scan, made
// once for the build beside the binary and copied by every case that asks (keptCatalogue): a
// first scan of 10,000 files costs the server some eight CPU seconds, and writing and removing
// the files another two of the case's own. The library is keyed by its list of tracks (its
// files never change: a case that copies the data folder only reads them), the data folder
// also by the binary (its size and modification time), as the data template is, and a new one
// takes away those of earlier builds. Each is made under a name of this process's own and
// renamed into place whole, so a case finds either none or the whole of it; two cases that ask
// at once each make their own, and one keeps it. Null when no binary is named: the case then
// makes and scans its library as any other.
async function keptCatalogue(options) {
  const folder = fixturesFolder();
  if (!folder) {
    return null;
  }
  const list = trackList(options.tracks ?? 6);
  const key = createHash('sha256').update(JSON.stringify(list)).digest('hex').slice(0, 24);
  const binary = statSync(serverBinary(), { bigint: true });
  const music = path.join(folder, `e2e-web-library-${key}`);
  const data = path.join(folder, `e2e-web-catalogue-${key}-${binary.size}-${binary.mtimeNs}`);
  const own = `.tmp-${process.pid}-${Date.now()}`;
  if (!existsSync(path.join(music, 'tracks.json'))) {
    const temporary = music + own;
    try {
      const made = makeLibrary(temporary, list).map((track) => ({
        ...track,
        path: path.join(music, path.relative(temporary, track.path)),
      }));
      writeFileSync(path.join(temporary, 'tracks.json'), JSON.stringify(made));
      renameInPlace(temporary, music);
    } finally {
      rmSync(temporary, { recursive: true, force: true });
    }
  }
  if (!existsSync(data)) {
    const maker = await startServer({ ...options, keptCatalogue: false, keptLibrary: music });
    const temporary = data + own;
    try {
      await maker.stop({ keepDataIn: temporary });
      renameInPlace(temporary, data);
    } finally {
      rmSync(temporary, { recursive: true, force: true });
    }
    const earlier = `e2e-web-catalogue-${key}-`;
    for (const name of readdirSync(folder)) {
      if (name.startsWith(earlier) && name !== path.basename(data) && !name.includes('.tmp-')) {
        rmSync(path.join(folder, name), { recursive: true, force: true });
      }
    }
  }
  return { music, data, tracks: JSON.parse(readFileSync(path.join(music, 'tracks.json'), 'utf8')) };
}

// Renames a folder made whole into its place, unless another process put its own there first.
function renameInPlace(from, to) {
  try {
    renameSync(from, to);
  } catch (error) {
    if (!['EEXIST', 'ENOTEMPTY'].includes(error.code)) {
      throw error;
    }
  }
}

// --- the server -------------------------------------------------------------------------------

// A stand-in for the Home Assistant ingress proxy: it serves the ingress listener under
// /api/hassio_ingress/<token>/ and names that prefix in X-Ingress-Path, as the proxy does.
function ingressProxy(target) {
  const token = 'tarnwicktesttoken';
  const prefix = `/api/hassio_ingress/${token}`;
  const [host, port] = [target.slice(0, target.lastIndexOf(':')), Number(target.slice(target.lastIndexOf(':') + 1))];
  const server = http.createServer((request, response) => {
    if (!request.url.startsWith(prefix + '/') && request.url !== prefix) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not under the ingress prefix');
      return;
    }
    const forwarded = request.url.slice(prefix.length) || '/';
    const upstream = http.request(
      {
        host,
        port,
        method: request.method,
        path: forwarded,
        headers: { ...request.headers, 'x-ingress-path': prefix },
        timeout: 60_000,
      },
      (answer) => {
        response.writeHead(answer.statusCode, answer.rawHeaders);
        answer.pipe(response);
      },
    );
    upstream.on('timeout', () => upstream.destroy(new Error('ingress upstream timed out')));
    upstream.on('error', () => {
      if (!response.headersSent) {
        response.writeHead(502, { 'content-type': 'text/plain' });
      }
      response.end();
    });
    request.pipe(upstream);
  });
  server.requestTimeout = 60_000;
  server.headersTimeout = 30_000;
  // WebSockets (the sync socket) pass through as the ingress proxy passes them: the request
  // head rewritten as above, then bytes both ways. Closing the stand-in cuts them.
  const tunnels = new Set();
  server.on('upgrade', (request, socket, head) => {
    if (!request.url.startsWith(prefix + '/')) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const far = net.connect(port, host, () => {
      const lines = [`${request.method} ${request.url.slice(prefix.length)} HTTP/1.1`];
      for (let i = 0; i < request.rawHeaders.length; i += 2) {
        lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
      }
      lines.push(`x-ingress-path: ${prefix}`);
      far.write(lines.join('\r\n') + '\r\n\r\n');
      if (head.length > 0) {
        far.write(head);
      }
      socket.pipe(far).pipe(socket);
    });
    for (const end of [socket, far]) {
      tunnels.add(end);
      end.on('close', () => tunnels.delete(end));
      end.on('error', () => {
        socket.destroy();
        far.destroy();
      });
    }
  });
  const close = server.close.bind(server);
  server.close = (callback) => {
    for (const end of tunnels) {
      end.destroy();
    }
    return close(callback);
  };
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, base: `http://127.0.0.1:${server.address().port}${prefix}` });
    });
  });
}

function waitForLine(child, output, pattern, what, timeout = 60_000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`the server did not log ${what} in time:\n${output.text}`));
    }, timeout);
    const check = () => {
      const match = pattern.exec(output.text);
      if (match) {
        cleanup();
        resolve(match);
      }
    };
    const exited = (code) => {
      cleanup();
      reject(new Error(`the server exited (${code}) before ${what}:\n${output.text}`));
    };
    function cleanup() {
      clearTimeout(timer);
      child.stdout.off('data', check);
      child.stderr.off('data', check);
      child.off('exit', exited);
    }
    child.stdout.on('data', check);
    child.stderr.on('data', check);
    child.on('exit', exited);
    check();
  });
}

// Resolves at the child's next output, or after `ms` if it says nothing.
function nextOutput(child, ms) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      child.stdout.off('data', done);
      child.stderr.off('data', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    child.stdout.on('data', done);
    child.stderr.on('data', done);
  });
}

export async function startServer(options = {}) {
  const work = tempDir('server');
  const dataDir = path.join(work, 'data');
  const musicDir = path.join(work, 'music');
  const catalogue = options.keptCatalogue ? await keptCatalogue(options) : null;
  const tracks = catalogue
    ? catalogue.tracks
    : options.keptLibrary
      ? keptLibrary(options.keptLibrary, options.tracks ?? 6)
      : makeLibrary(musicDir, options.tracks ?? 6);
  const music = catalogue?.music ?? options.keptLibrary ?? musicDir;
  const env = {
    PATH: process.env.PATH,
    HOME: process.env.HOME || work,
    NO_COLOR: '1',
    TARNWICK_DATA_DIR: dataDir,
    TARNWICK_BIND: '127.0.0.1:0',
    TARNWICK_UPDATE_CHECK: 'off',
    // Password hashes at the test cost: every case signs in, some many times.
    TARNWICK_TEST_CHEAP_PASSWORD_HASHES: 'true',
    // The quality analysis decodes every scanned file with FFmpeg in the background, a core's
    // worth for as long as a large library lasts, and few cases look at what it finds: those
    // that do, and first runs (the product whole), ask for it.
    ...((options.qualityAnalysis ?? options.setup === false) ? {} : { TARNWICK_QUALITY_PARALLELISM: '0' }),
    ...(options.musicDir === false ? {} : { TARNWICK_MUSIC_DIR: music }),
    ...(options.ingress
      ? { TARNWICK_INGRESS_BIND: '127.0.0.1:0', TARNWICK_INGRESS_PEERS: '127.0.0.1/32,::ffff:127.0.0.0/104' }
      : {}),
    ...(options.env || {}),
  };
  // A sanitizer build reserves its shadow memory up front, which no address-space limit allows;
  // it runs unlimited, as the C++ end-to-end tests run it.
  if (catalogue) {
    // Set up and scanned already: the account is there, and the boot scan finds nothing new.
    cpSync(catalogue.data, dataDir, { recursive: true });
  } else {
    // A first run (no setup, or a case that asks) starts from nothing; any other from the
    // template.
    if (!(options.fresh ?? options.setup === false)) {
      seedDataTemplate(dataDir);
    }
  }
  const [program, args] = process.env.TARNWICK_SANITIZED === '1'
    ? [serverBinary(), ['serve']]
    : ['prlimit', [`--as=${serverMemory}`, serverBinary(), 'serve']];
  const child = spawn(program, args, {
    env,
    cwd: work,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { text: '' };
  child.stdout.on('data', (chunk) => {
    output.text += chunk;
  });
  child.stderr.on('data', (chunk) => {
    output.text += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let proxy = null;

  // keepDataIn: a folder that the data folder is copied to once the server has stopped.
  const stop = async ({ keepDataIn } = {}) => {
    if (proxy) {
      proxy.server.closeAllConnections?.();
      await new Promise((resolve) => proxy.server.close(resolve));
      proxy = null;
    }
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGINT');
      const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
      await exited;
      clearTimeout(timer);
    }
    if (keepDataIn) {
      cpSync(dataDir, keepDataIn, { recursive: true });
    }
    if (!process.env.TARNWICK_KEEP_TEST_DATA) {
      rmSync(work, { recursive: true, force: true });
    }
  };

  try {
    const ready = await waitForLine(child, output, /Tarnwick Server v2 ready[^\n]*address=([0-9.]+:[0-9]+)/, 'its ready line');
    const base = `http://${ready[1]}`;
    let ingressBase = null;
    if (options.ingress) {
      const line = await waitForLine(child, output, /Home Assistant ingress ready address=([0-9.]+:[0-9]+)/, 'its ingress line');
      proxy = await ingressProxy(line[1]);
      ingressBase = proxy.base;
    }

    let bearer = null;
    const server = {
      base,
      ingressBase,
      dataDir,
      musicDir: music,
      tracks,
      username,
      password,
      log: () => output.text,
      stop,
      setupToken: () => readFileSync(path.join(dataDir, 'setup-token'), 'utf8').trim(),
      sql(query) {
        return execFileSync('sqlite3', ['-readonly', path.join(dataDir, 'tarnwick.db'), query], {
          encoding: 'utf8',
          timeout: 30_000,
        }).trim();
      },
      // The JSON API as a script would use it, with a bearer token of the account.
      async api(apiPath, init = {}) {
        if (!bearer) {
          const login = await fetch(`${base}/api/v2/auth/login`, {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify({ username, password, device_name: 'browser tests' }),
          });
          if (login.status !== 200) {
            throw new Error(`login answered ${login.status}: ${await login.text()}`);
          }
          bearer = (await login.json()).access_token;
        }
        const response = await fetch(base + apiPath, {
          ...init,
          headers: {
            authorization: `Bearer ${bearer}`,
            ...(init.body ? { 'content-type': 'application/json' } : {}),
            ...(init.headers || {}),
          },
        });
        const text = await response.text();
        return { status: response.status, body: text ? JSON.parse(text) : null };
      },
      async setup() {
        const response = await fetch(`${base}/api/v2/setup`, {
          method: 'POST',
          headers: { 'content-type': 'application/json', origin: base },
          body: JSON.stringify({ username, password, setup_token: server.setupToken() }),
        });
        if (response.status !== 201) {
          throw new Error(`setup answered ${response.status}: ${await response.text()}`);
        }
        return response.json();
      },
      // Waits until the first scan has finished and every generated track is in the catalogue.
      async waitForScan(timeout = 300_000) {
        const deadline = Date.now() + timeout;
        for (;;) {
          let count = 0;
          try {
            const done = server.sql("SELECT COUNT(*) FROM scan_job WHERE status = 'completed'");
            count = done === '0' ? 0 : Number(server.sql('SELECT COUNT(*) FROM track'));
          } catch {
            count = 0; // the database may not exist yet
          }
          if (count >= tracks.length) {
            return;
          }
          if (Date.now() > deadline) {
            throw new Error(`the scan did not finish in time (${count} of ${tracks.length} tracks)`);
          }
          // The server logs the end of a scan: look again at its next line, or in a while.
          await nextOutput(child, 200);
        }
      },
    };
    if (catalogue) {
      await server.waitForScan(options.scanTimeout);
    } else if (options.setup !== false) {
      await server.setup();
      await server.waitForScan(options.scanTimeout);
    }
    return server;
  } catch (error) {
    await stop();
    throw error;
  }
}

// --- the browser ------------------------------------------------------------------------------

// Chromium with the test flags and a fresh profile, owned by the caller. `debuggingPort` also
// opens the browser's debugging port on the loopback address (the shared browser's cases connect
// there), named by `browser.sharedEndpoint`.
export async function launchOwnBrowser(options = {}) {
  const home = tempDir('chromium');
  const profile = path.join(home, 'profile');
  const args = [
    '--headless',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The browser's own address-bar popups, two pages of its own user interface that every new
    // window (each case's browser context opens one) loads and draws: about half a CPU second a
    // case that no case looks at.
    '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup',
    `--user-data-dir=${profile}`,
    '--autoplay-policy=no-user-gesture-required',
    '--mute-audio',
    '--window-size=1280,900',
  ];
  if (options.debuggingPort) {
    args.push('--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0');
  }
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  // Chromium runs under a memory limit, as every child of the tests does: its data size, since
  // V8 reserves far more address space than it ever fills. It is killed when the process that
  // launched it dies, however that dies: a closed pipe does not end it, and a test run killed by
  // its time-out or a host killed outright must not leave a browser behind.
  const launcher = path.join(home, 'chromium-limited');
  writeFileSync(
    launcher,
    `#!/bin/sh\nexec setpriv --pdeathsig KILL -- prlimit --data=${browserMemory} -- '${chromiumPath().replace(/'/g, `'\\''`)}' "$@"\n`,
    { mode: 0o755 },
  );
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: launcher,
      ignoreDefaultArgs: true,
      args,
      pipe: true,
      protocolTimeout: options.protocolTimeout ?? 120_000,
    });
  } catch (error) {
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  };
  if (options.debuggingPort) {
    // The port Chromium chose and its browser target's path, in a file of its profile.
    const file = path.join(profile, 'DevToolsActivePort');
    const deadline = Date.now() + 30_000;
    for (;;) {
      const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n') : [];
      if (lines.length >= 2 && /^[0-9]+$/.test(lines[0]) && lines[1].startsWith('/devtools/browser/')) {
        browser.sharedEndpoint = `ws://127.0.0.1:${lines[0]}${lines[1]}`;
        break;
      }
      if (Date.now() > deadline) {
        await browser.close();
        throw new Error('Chromium did not name its debugging port');
      }
      await sleep(50);
    }
  }
  return browser;
}

// A case's part of the shared browser (see browser_host.mjs): a browser context of its own, and
// whatever further contexts the case makes, all closed by `close()`; the shared browser stays.
// It answers what the cases ask of a browser: `newPage`, `createBrowserContext`,
// `defaultBrowserContext` (the case's own context, so permissions granted there stay in the case)
// and `close`.
class SharedBrowserPart {
  constructor(browser, context, ids) {
    this.browser = browser;
    this.context = context;
    this.others = new Set();
    this.ids = ids;
  }

  newPage() {
    return this.context.newPage();
  }

  pages() {
    return this.context.pages();
  }

  defaultBrowserContext() {
    return this.context;
  }

  async createBrowserContext(options) {
    const context = await this.browser.createBrowserContext(options);
    this.ids.add(context.id);
    this.others.add(context);
    return context;
  }

  async close() {
    for (const context of [...this.others, this.context]) {
      await context.close().catch(() => {});
    }
    await this.browser.disconnect();
  }
}

// The test run this process belongs to: the ctest run above it (a case may run under a wrapper
// such as time), else its parent. The run's shared browser is kept under its number.
export function testRun() {
  let pid = process.ppid;
  for (let depth = 0; depth < 8 && pid > 1; depth += 1) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'ctest') {
        return pid;
      }
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      pid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      break;
    }
  }
  return process.ppid;
}

// The address of this run's shared browser, kept in <folder>/<run>/endpoint: the first case of
// the run to ask starts its host (browser_host.mjs start, under a lock file holding its process
// id); the others wait for the address. A host gone with its address left behind is replaced.
async function sharedEndpoint(folder) {
  const run = path.join(folder, String(testRun()));
  mkdirSync(run, { recursive: true });
  const files = { endpoint: path.join(run, 'endpoint'), pid: path.join(run, 'pid'), lock: path.join(run, 'starting') };
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch (error) {
      return error.code === 'EPERM';
    }
  };
  const pidIn = (file) => {
    try {
      return Number(readFileSync(file, 'utf8').trim()) || null;
    } catch {
      return null;
    }
  };
  const deadline = Date.now() + 120_000;
  for (;;) {
    if (existsSync(files.endpoint)) {
      const host = pidIn(files.pid);
      if (host && alive(host)) {
        return readFileSync(files.endpoint, 'utf8').trim();
      }
      rmSync(files.endpoint, { force: true });
    }
    let lock = null;
    try {
      lock = openSync(files.lock, 'wx');
    } catch (error) {
      if (error.code !== 'EEXIST') {
        throw error;
      }
      // A starter that died leaves its lock: it is taken away, and the next look starts again.
      const starter = pidIn(files.lock);
      if (starter && !alive(starter)) {
        rmSync(files.lock, { force: true });
      }
    }
    if (lock !== null) {
      try {
        writeFileSync(lock, `${process.pid}\n`);
        closeSync(lock);
        await new Promise((resolve, reject) => {
          execFile(
            process.execPath,
            [path.join(here, 'browser_host.mjs'), 'start', folder],
            { timeout: 90_000 },
            (error, stdout, stderr) => (error ? reject(new Error(`the shared browser did not start: ${stderr || error.message}`)) : resolve()),
          );
        });
      } finally {
        rmSync(files.lock, { force: true });
      }
      continue;
    }
    if (Date.now() > deadline) {
      throw new Error(`the shared browser of ${run} did not start in time`);
    }
    await sleep(100);
  }
}

// How many shared browsers a run spreads its cases over: one browser's own process serves the
// protocol and the pages' navigation of every case in it on one thread (half a core at three
// cases at once), so that many cases at once would wait on that thread rather than on their
// pages; each browser more costs its launch and a few CPU seconds a run. One browser for every
// eight cores this process may run on; TARNWICK_WEB_BROWSERS names another count.
export function sharedBrowserCount() {
  const named = process.env.TARNWICK_WEB_BROWSERS;
  if (named !== undefined && named !== '') {
    const count = Number(named);
    if (!Number.isInteger(count) || count < 1) {
      throw new Error(`TARNWICK_WEB_BROWSERS must be a count of 1 or more (got ${named})`);
    }
    return count;
  }
  return Math.max(1, Math.round(os.availableParallelism() / 8));
}

// Which of the run's `count` shared browsers this case joins: the cases of a run take tickets in
// the order they ask (a folder made once, <folder>/tickets/<run>/<n>) and go round the browsers,
// so that each holds about as many of the cases running at once as the others. Tickets of runs
// that are gone are taken away.
function browserTicket(folder, count) {
  const tickets = path.join(folder, 'tickets');
  const run = String(testRun());
  mkdirSync(path.join(tickets, run), { recursive: true });
  for (const other of readdirSync(tickets)) {
    if (other !== run && /^[0-9]+$/.test(other)) {
      try {
        process.kill(Number(other), 0);
      } catch (error) {
        if (error.code === 'ESRCH') {
          rmSync(path.join(tickets, other), { recursive: true, force: true });
        }
      }
    }
  }
  for (let n = 0; ; n += 1) {
    try {
      mkdirSync(path.join(tickets, run, String(n)));
      return n % count;
    } catch (error) {
      if (error.code !== 'EEXIST') {
        throw error;
      }
    }
  }
}

// The browser a case works in: a part of one of the run's shared browsers when
// TARNWICK_WEB_BROWSER names the folder of the shared browsers (ctest gives it; browser K of a
// run lives under <folder>/browser-K), else a browser of its own (a file run by hand). A shared
// browser that goes away while a case joins it (its host gave up, idle, just then) is replaced
// by one of the case's own.
export async function launchBrowser(options = {}) {
  const shared = process.env.TARNWICK_WEB_BROWSER;
  if (!shared) {
    return launchOwnBrowser(options);
  }
  const count = sharedBrowserCount();
  const folder = path.join(shared, `browser-${browserTicket(shared, count)}`);
  let endpoint;
  try {
    endpoint = await sharedEndpoint(folder);
  } catch (error) {
    console.error(`${error.message}; this case starts a browser of its own`);
    return launchOwnBrowser(options);
  }
  // The connection takes on only the targets of this case's own contexts: every connection is
  // told of every page and worker of the browser, and setting up the other cases' too would
  // cost each case the work of all.
  const ids = new Set();
  let browser = null;
  try {
    browser = await puppeteer.connect({
      browserWSEndpoint: endpoint,
      protocolTimeout: options.protocolTimeout ?? 120_000,
      targetFilter: (target) => ids.has(target.browserContext()?.id),
    });
    const context = await browser.createBrowserContext();
    ids.add(context.id);
    return new SharedBrowserPart(browser, context, ids);
  } catch (error) {
    await browser?.disconnect().catch(() => {});
    console.error(`the shared browser at ${endpoint} did not answer (${error.message}); this case starts its own`);
    return launchOwnBrowser(options);
  }
}

const watched = new WeakMap();

// The browser's own line for an API or share answer with an error status (a refresh before
// anyone signed in, a share that is not found) is not a failure: the client reads those answers and shows what
// they say. The same line for any other address (a missing script, icon or style) is one, and
// so is anything the client itself logs as an error.
const statusNoise = /^Failed to load resource: the server responded with a status of 4\d\d\b/;
const answerAddress = /^\/(?:[^?#]*\/)?(?:api\/v2|share)\//;

function expected(message, allow, allowAt) {
  const text = message.text();
  if (allow.some((pattern) => pattern.test(text))) {
    return true;
  }
  const where = message.location()?.url;
  if (where && allowAt.some((pattern) => pattern.test(where))) {
    return true;
  }
  if (statusNoise.test(text) && where) {
    return answerAddress.test(new URL(where).pathname);
  }
  return false;
}

export function problems(page) {
  return watched.get(page)?.problems ?? [];
}

export function assertClean(page) {
  const found = problems(page);
  if (found.length > 0) {
    throw new Error(`the page logged problems:\n${found.join('\n')}`);
  }
}

export async function openPage(t, browser, options = {}) {
  const page = await browser.newPage();
  // A wait that looks on every animation frame (puppeteer's default for waitForFunction) keeps
  // the page drawing frames for as long as it waits, about a tenth of a core: the cases' waits
  // look every 50 ms instead, unless they ask for another polling.
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, waitOptions, ...args) => waitForFunction(fn, { polling: 50, ...waitOptions }, ...args);
  const state = { problems: [], allow: options.allowConsole || [], allowAt: options.allowConsoleAt || [] };
  watched.set(page, state);
  page.setDefaultTimeout(options.timeout ?? 30_000);
  if (options.viewport) {
    await page.setViewport(options.viewport);
  }
  // A CSP violation is always a failure, whatever the console says about it.
  await page.exposeFunction('__tarnwickViolation', (text) => {
    state.problems.push(`CSP violation: ${text}`);
  });
  // The cases written for the one media element keep it (they read its currentTime): a tab
  // starts with gapless playback off unless the case asks for it (options.gapless) or has
  // chosen otherwise; options.probe opens the player's test probe (web/src/test-knobs.ts).
  await page.evaluateOnNewDocument(
    (gapless, probe) => {
      try {
        if (localStorage.getItem('tarnwick.playback') === null && !gapless) {
          localStorage.setItem('tarnwick.playback', JSON.stringify({ gapless: false }));
        }
        if (probe) localStorage.setItem('tarnwick.test.probe', '1');
      } catch {
        // An opaque origin (about:blank) has no storage.
      }
    },
    options.gapless === true,
    options.probe === true,
  );
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__tarnwickViolation(
        `${event.violatedDirective} blocked ${event.blockedURI || '(inline)'} at ${event.sourceFile}:${event.lineNumber}`,
      );
    });
  });
  page.on('console', (message) => {
    if (message.type() !== 'error') {
      return;
    }
    if (expected(message, state.allow, state.allowAt)) {
      return;
    }
    const where = message.location()?.url ? ` (${message.location().url})` : '';
    state.problems.push(`console error: ${message.text()}${where}`);
  });
  page.on('pageerror', (error) => {
    state.problems.push(`page error: ${error.message}`);
  });
  if (t) {
    t.after(async () => {
      const found = [...state.problems];
      await page.close().catch(() => {});
      if (found.length > 0) {
        throw new Error(`the page logged problems:\n${found.join('\n')}`);
      }
    });
  }
  return page;
}

// Opens the client and signs in through its own form.
export async function signIn(page, server, options = {}) {
  const base = options.base ?? server.base;
  await page.goto(`${base}/`, { waitUntil: 'load' });
  // Each field gets its text in one input, as a paste or a password manager gives it: typed a
  // key at a time (as the first-run and lapsed-session cases type), the two fields cost a
  // few tenths of a second of round trips to the page in every case. The form's parts are
  // found by their markup, not by the names the accessibility tree gives them: those names are
  // what the first-run, lapsed-session and language cases check, and a query of that tree in
  // every case's sign-in costs the shared browser a few tenths of a second of a loaded run.
  await (await page.waitForSelector('form input[name="username"]')).focus();
  await page.keyboard.sendCharacter(server.username);
  await (await page.waitForSelector('form input[name="password"]')).focus();
  await page.keyboard.sendCharacter(server.password);
  await (await page.waitForSelector('form button[type="submit"]')).click();
  // Signed in: the sign-in form is gone and the navigation is there.
  await page.waitForFunction(() => !document.querySelector('input[type="password"]'));
  await page.waitForSelector('nav#nav li a');
}

function parseShard(text) {
  if (!text) {
    return null;
  }
  const match = /^([1-9][0-9]*)\/([1-9][0-9]*)$/.exec(text);
  if (!match || Number(match[1]) > Number(match[2])) {
    throw new Error(`TARNWICK_WEB_SHARD must be K/N with 1 <= K <= N (got ${text})`);
  }
  return { index: Number(match[1]), count: Number(match[2]) };
}

const shard = parseShard(process.env.TARNWICK_WEB_SHARD);
const cases = { seen: 0, run: 0 };
if (shard) {
  process.on('exit', () => {
    if (cases.seen > 0 && cases.run === 0) {
      console.error(`shard ${shard.index}/${shard.count} has no case of the ${cases.seen} in this file`);
      process.exitCode = 1;
    }
  });
}

export function test(...args) {
  cases.seen += 1;
  if (shard && (cases.seen - 1) % shard.count !== shard.index - 1) {
    return undefined;
  }
  cases.run += 1;
  return nodeTest(...args);
}

export function webTest(name, options, fn) {
  return test(name, { timeout: options.timeout ?? 300_000 }, async (t) => {
    // The browser starts while the server starts and scans: neither waits on the other.
    const [started, launched] = await Promise.allSettled([startServer(options), launchBrowser()]);
    const server = started.status === 'fulfilled' ? started.value : null;
    const browser = launched.status === 'fulfilled' ? launched.value : null;
    // The browser closes before the server stops: a page still open would log the refused
    // requests of its timers (the sync poll) as console errors.
    t.after(async () => {
      await browser?.close();
      await server?.stop();
    });
    if (!server || !browser) {
      throw started.status === 'rejected' ? started.reason : launched.reason;
    }
    const page = await openPage(t, browser, options);
    if (options.signIn !== false && options.setup !== false) {
      await signIn(page, server);
    }
    await fn({ t, server, browser, page });
  });
}
