// One Chromium shared by many cases of a run of the browser tests: starting a browser costs
// about two CPU seconds, more than many cases spend in their page. A run has a few of them, each
// in a folder of its own (harness.mjs, launchBrowser, sharedBrowserCount): the first case of a
// ctest run to ask for one starts it; each case connects and works in a browser context of its
// own (cookies, storage, caches and service workers apart from every other case's).
//
//   node browser_host.mjs start <folder>   starts the host in the background and returns once
//                                          <folder>/<run>/endpoint names the browser's address
//   node browser_host.mjs stop <folder>    stops it and prints the CPU time it and its browser
//                                          used (by hand: a run's host goes with the run; the
//                                          folder is tests/web-browser/browser-K of the build)
//
// <run> is the process id of the ctest run above the command (else of its parent): two runs in
// one build folder each have a browser of their own, and a case finds its run's the same way.
// The host is owned by that run: it stops its browser and exits when the run is gone (ended,
// killed or interrupted), when `stop` asks, or when no case has held a context for a while, and
// writes the CPU time it and its browser used to <folder>/<run>/cpu. Chromium itself is killed
// when the host dies, so a host killed outright takes its browser with it.
import { spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserMemory, launchOwnBrowser, testRun } from './harness.mjs';

const self = fileURLToPath(import.meta.url);
const [command, folderArgument, ownerArgument] = process.argv.slice(2);
if (!folderArgument || !['start', 'stop', 'serve'].includes(command)) {
  console.error('usage: browser_host.mjs start|stop <folder>');
  process.exit(2);
}
const owner = command === 'serve' ? Number(ownerArgument) : testRun();
const base = path.resolve(folderArgument);
const folder = command === 'serve' ? base : path.join(base, String(owner));
const files = {
  endpoint: path.join(folder, 'endpoint'),
  pid: path.join(folder, 'pid'),
  cpu: path.join(folder, 'cpu'),
  log: path.join(folder, 'host.log'),
};

// Without a case for this long, the host supposes it was forgotten and goes.
const idleLimitMs = 10 * 60_000;
// The host (node and a little protocol traffic) runs under a data limit as every child does;
// its hard limit is the browser's, so that the browser it starts may take its own, larger one.
const hostMemory = 1024 * 1024 * 1024;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

function readPid() {
  try {
    const pid = Number(readFileSync(files.pid, 'utf8').trim());
    return Number.isInteger(pid) && pid > 1 ? pid : null;
  } catch {
    return null;
  }
}

function writeAtomically(file, text) {
  const temporary = `${file}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
}

// The CPU seconds (user, system) of this process and of the children it has waited for: the
// browser and, through it, its renderers and helpers.
function cpuSeconds() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime, stime, cutime, cstime are the 14th to 17th fields; the list starts at the 3rd.
  const ticks = fields.slice(11, 15).map(Number);
  const hz = 100;
  return { user: (ticks[0] + ticks[2]) / hz, system: (ticks[1] + ticks[3]) / hz };
}

async function start() {
  // A host still there without an address is on its way out (idle): it is waited for.
  const running = readPid();
  for (const deadline = Date.now() + 30_000; running && alive(running); await sleep(100)) {
    if (existsSync(files.endpoint) || Date.now() > deadline) {
      throw new Error(`a browser host already runs for ${folder} (pid ${running})`);
    }
  }
  // What runs killed outright left behind.
  for (const run of existsSync(base) ? readdirSync(base) : []) {
    if (/^[0-9]+$/.test(run) && Number(run) !== owner && !alive(Number(run))) {
      rmSync(path.join(base, run), { recursive: true, force: true });
    }
  }
  mkdirSync(folder, { recursive: true });
  for (const file of Object.values(files)) {
    rmSync(file, { force: true });
  }
  const log = openSync(files.log, 'w');
  // Its own session and no pipe of ours: ctest waits for the output of this command to end, and
  // must not wait for the host.
  const host = spawn(
    'prlimit',
    [`--data=${hostMemory}:${browserMemory}`, '--', process.execPath, self, 'serve', folder, String(owner)],
    { detached: true, stdio: ['ignore', log, log], env: process.env },
  );
  closeSync(log);
  let exited = null;
  host.on('exit', (code, signal) => {
    exited = signal ?? code;
  });
  host.unref();
  const deadline = Date.now() + 60_000;
  while (!existsSync(files.endpoint)) {
    if (exited !== null || Date.now() > deadline) {
      if (exited === null) host.kill('SIGKILL');
      const said = existsSync(files.log) ? readFileSync(files.log, 'utf8') : '';
      throw new Error(`the browser host did not start (${exited ?? 'timed out'}):\n${said}`);
    }
    await sleep(50);
  }
  console.log(`browser host ${host.pid}: ${readFileSync(files.endpoint, 'utf8').trim()}`);
}

async function serve(owner) {
  writeFileSync(files.pid, `${process.pid}\n`);
  const browser = await launchOwnBrowser({ debuggingPort: true });
  let stopping = null;
  const stop = (why) => {
    stopping ??= (async () => {
      console.log(`stopping: ${why}`);
      rmSync(files.endpoint, { force: true });
      await browser.close().catch((error) => console.log(`closing the browser: ${error.message}`));
      const cpu = cpuSeconds();
      writeAtomically(files.cpu, `${cpu.user} ${cpu.system}\n`);
      rmSync(files.pid, { force: true });
      process.exit(0);
    })();
    return stopping;
  };
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.on(signal, () => void stop(signal));
  }
  browser.on('disconnected', () => {
    if (stopping) {
      return;
    }
    console.log('the browser went away');
    rmSync(files.endpoint, { force: true });
    rmSync(files.pid, { force: true });
    process.exit(1);
  });
  writeAtomically(files.endpoint, `${browser.sharedEndpoint}\n`);
  console.log(`serving ${browser.sharedEndpoint} for owner ${owner}`);
  let lastBusy = Date.now();
  for (;;) {
    await sleep(1000);
    if (stopping) {
      continue;
    }
    if (!alive(owner)) {
      void stop(`its owner ${owner} is gone`);
      continue;
    }
    // The default context is always there; any other is a case's.
    if (browser.browserContexts().length > 1) {
      lastBusy = Date.now();
    } else if (Date.now() - lastBusy > idleLimitMs) {
      void stop('idle');
    }
  }
}

async function stopHost() {
  const pid = readPid();
  if (!pid || !alive(pid)) {
    rmSync(files.endpoint, { force: true });
    console.log('no browser host was running');
    return;
  }
  process.kill(pid, 'SIGTERM');
  const deadline = Date.now() + 20_000;
  while (alive(pid) && Date.now() < deadline) {
    await sleep(50);
  }
  if (alive(pid)) {
    process.kill(-pid, 'SIGKILL');
    throw new Error(`the browser host ${pid} did not stop in time and was killed`);
  }
  const [user, system] = existsSync(files.cpu) ? readFileSync(files.cpu, 'utf8').trim().split(' ') : ['?', '?'];
  console.log(`browser host ${pid} stopped; it and its browser used ${user} s user, ${system} s system`);
  rmSync(folder, { recursive: true, force: true });
}

try {
  if (command === 'start') {
    await start();
  } else if (command === 'stop') {
    await stopHost();
  } else {
    await serve(owner);
  }
} catch (error) {
  console.error(error.stack ?? String(error));
  process.exit(1);
}
