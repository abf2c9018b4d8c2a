import test from 'node:test';
import assert from 'node:assert/strict';
import { SyncClient, backoffMs, type SocketLike, type SyncChange, type SyncDeps } from '../../web/src/sync/client';

function change(cursor: number, entity = 'favorite'): SyncChange {
  return {
    cursor,
    event_id: 'e' + cursor,
    operation_id: 'o' + cursor,
    origin_device_id: null,
    entity_type: entity,
    entity_id: 'x' + cursor,
    action: 'upsert',
    payload: {},
    changed_at: cursor,
  };
}

class FakeSocket implements SocketLike {
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  closed = false;
  constructor(readonly after: number) {}
  close() {
    this.closed = true;
  }
}

// The fake poll's period: shorter than any reconnect wait (750 ms and up), so that a timer's
// length tells which of the two it is; a poll of a second was taken for a first wait that its
// spread had rounded to 1000 ms.
const pollEvery = 700;

// A journal the fake server reads pages from, timers run by hand, and a record of what happened.
function world(opts: { stored?: number | null; floor?: number } = {}) {
  const journal: SyncChange[] = [];
  const applied: number[] = [];
  const asked: number[] = [];
  const sockets: FakeSocket[] = [];
  const timers: Array<{ fn: () => void; ms: number; live: boolean }> = [];
  let stored: number | null = opts.stored ?? null;
  let resets = 0;
  let floor = opts.floor ?? 0;
  const deps: SyncDeps = {
    changes: async (after, limit) => {
      asked.push(after);
      if (after < floor - 1) throw { code: 'cursor_expired' };
      const rest = journal.filter((c) => c.cursor > after);
      const page = rest.slice(0, limit);
      return { changes: page, next_cursor: page.length ? page[page.length - 1]!.cursor : after, has_more: rest.length > limit };
    },
    snapshotCursor: async () => (journal.length ? journal[journal.length - 1]!.cursor : 0),
    load: () => stored,
    store: (c) => {
      stored = c;
    },
    apply: (c) => applied.push(c.cursor),
    reset: () => resets++,
    openSocket: (after) => {
      const s = new FakeSocket(after);
      sockets.push(s);
      return s;
    },
    setTimer: (fn, ms) => {
      const timer = { fn, ms, live: true };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      if (handle) (handle as { live: boolean }).live = false;
    },
    pollMs: () => pollEvery,
  };
  const runTimers = async (pred: (t: { ms: number }) => boolean = () => true) => {
    const due = timers.filter((t) => t.live && pred(t));
    for (const t of due) {
      t.live = false;
      t.fn();
    }
    await settle();
  };
  return {
    journal,
    applied,
    asked,
    sockets,
    timers,
    deps,
    runTimers,
    stored: () => stored,
    resets: () => resets,
    setFloor: (f: number) => (floor = f),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('a first start takes the snapshot cursor and applies only what comes after it', async () => {
  const w = world();
  w.journal.push(change(1), change(2));
  const client = new SyncClient(w.deps);
  await client.start();
  assert.equal(w.stored(), 2);
  assert.deepEqual(w.applied, [], 'what happened before this page was open is already on the screen');
  w.journal.push(change(3));
  w.sockets[0]!.onopen!({});
  w.sockets[0]!.onmessage!({ data: '{"cursor":3}' });
  await settle();
  assert.deepEqual(w.applied, [3]);
  assert.equal(w.stored(), 3);
  client.stop();
});

test('a kept cursor catches up on every change since, across pages, each once', async () => {
  const w = world({ stored: 1 });
  for (let i = 1; i <= 450; i++) w.journal.push(change(i));
  const client = new SyncClient(w.deps);
  await client.start();
  assert.equal(w.applied.length, 449);
  assert.equal(w.applied[0], 2);
  assert.equal(w.applied[448], 450);
  assert.deepEqual(w.asked, [1, 201, 401], 'each page from where the last ended');
  assert.equal(w.sockets[0]!.after, 450, 'the socket opens from the cursor reached');
  // A notice repeated, or late, applies nothing twice.
  w.sockets[0]!.onopen!({});
  w.sockets[0]!.onmessage!({ data: '' });
  w.sockets[0]!.onmessage!({ data: '' });
  await settle();
  assert.equal(w.applied.length, 449);
  client.stop();
});

test('a closed socket is opened again after a growing wait, and catches up when it opens', async () => {
  const w = world({ stored: 0 });
  const client = new SyncClient(w.deps);
  await client.start();
  const waits: number[] = [];
  for (let attempt = 0; attempt < 4; attempt++) {
    const socket = w.sockets[w.sockets.length - 1]!;
    socket.onclose!({});
    const reconnect = w.timers.filter((t) => t.live && t.ms !== pollEvery);
    assert.equal(reconnect.length, 1, 'one reconnect planned');
    waits.push(reconnect[0]!.ms);
    await w.runTimers((t) => t.ms !== pollEvery);
  }
  assert.equal(w.sockets.length, 5);
  for (let i = 1; i < waits.length; i++) assert.ok(waits[i]! > waits[i - 1]!, `waits grow: ${waits.join(', ')}`);
  // Meanwhile the poll reads the feed; once the socket is open again, the catch-up runs at once.
  w.journal.push(change(1), change(2));
  const latest = w.sockets[w.sockets.length - 1]!;
  latest.onopen!({});
  await settle();
  assert.deepEqual(w.applied, [1, 2]);
  // An open socket resets the wait to the first step.
  latest.onclose!({});
  const next = w.timers.filter((t) => t.live && t.ms !== pollEvery);
  assert.ok(next[0]!.ms <= 1250, `back to about a second, got ${next[0]!.ms}`);
  client.stop();
  assert.ok(w.timers.every((t) => !t.live), 'stopping clears every timer');
});

test('while no socket is open the feed is read on the poll', async () => {
  const w = world({ stored: 0 });
  const client = new SyncClient({ ...w.deps, openSocket: undefined });
  await client.start();
  w.journal.push(change(1));
  await w.runTimers();
  assert.deepEqual(w.applied, [1]);
  w.journal.push(change(2));
  await w.runTimers();
  assert.deepEqual(w.applied, [1, 2]);
  client.stop();
});

test('a cursor the server no longer holds starts again from a snapshot and asks the views to reload', async () => {
  const w = world({ stored: 3 });
  for (let i = 10; i <= 12; i++) w.journal.push(change(i));
  w.setFloor(10);
  const client = new SyncClient(w.deps);
  await client.start();
  assert.equal(w.resets(), 1);
  assert.equal(w.stored(), 12);
  assert.deepEqual(w.applied, [], 'the lost stretch is not replayed piecemeal: the views read everything');
  client.stop();
});

test('wake-ups during a read run one more read after it, not one each', async () => {
  const w = world({ stored: 0 });
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  let reads = 0;
  const client = new SyncClient({
    ...w.deps,
    openSocket: undefined,
    changes: async (after, limit) => {
      reads++;
      if (reads === 2) await gate;
      return w.deps.changes(after, limit);
    },
  });
  await client.start();
  const first = client.pull();
  client.wake();
  client.wake();
  client.wake();
  release();
  await first;
  await settle();
  assert.equal(reads, 3, 'the start, the held read, and one more for the three wake-ups');
  client.stop();
});

test('the reconnect wait doubles from a second to a minute, spread by a quarter either way', () => {
  assert.equal(backoffMs(0, () => 0.5), 1000);
  assert.equal(backoffMs(1, () => 0.5), 2000);
  assert.equal(backoffMs(3, () => 0.5), 8000);
  assert.equal(backoffMs(20, () => 0.5), 60_000);
  assert.equal(backoffMs(0, () => 0), 750);
  assert.equal(backoffMs(0, () => 1), 1250);
});

test('a socket the page could not open while offline is opened at the next wake-up, a waiting one is not hurried', async () => {
  const w = world({ stored: 0 });
  let offline = true;
  const client = new SyncClient({ ...w.deps, openSocket: (after) => (offline ? null : w.deps.openSocket!(after)) });
  await client.start();
  assert.equal(w.sockets.length, 0);
  offline = false;
  client.wake();
  assert.equal(w.sockets.length, 1, 'the connection is back: the socket opens');
  w.sockets[0]!.onopen!({});
  w.sockets[0]!.onclose!({});
  client.wake();
  assert.equal(w.sockets.length, 1, 'a closed socket waits out its back-off');
  await w.runTimers((t) => t.ms !== pollEvery);
  assert.equal(w.sockets.length, 2);
  client.stop();
});

test('after a refused handshake the socket opens again only once a read begun since then has succeeded', async () => {
  const w = world({ stored: 0 });
  let refuse = false;
  let release: () => void = () => {};
  let gate: Promise<void> | null = null;
  const client = new SyncClient({
    ...w.deps,
    changes: async (after, limit) => {
      if (refuse) throw new Error('401');
      if (gate) await gate;
      return w.deps.changes(after, limit);
    },
  });
  await client.start();
  const reconnect = () => w.runTimers((t) => t.ms !== pollEvery);
  const poll = () => w.runTimers((t) => t.ms === pollEvery);

  // A read already on its way when the handshake is refused says nothing of the token now, even
  // when it ends after the wait; the reads since fail (the token lapsed, the renewal failed).
  gate = new Promise<void>((resolve) => (release = resolve));
  const early = client.pull();
  w.sockets[0]!.onclose!({});
  refuse = true;
  await reconnect();
  gate = null;
  release();
  await early.catch(() => {});
  await settle();
  assert.equal(w.sockets.length, 1, 'no socket on the strength of a read begun before the refusal');
  await poll();
  client.wake();
  await settle();
  assert.equal(w.sockets.length, 1, 'neither the poll nor a wake-up opens it while reads fail');

  // The first read that succeeds opens it, once.
  refuse = false;
  await poll();
  assert.equal(w.sockets.length, 2, 'a successful read opens the socket');
  await poll();
  assert.equal(w.sockets.length, 2);

  // A socket that opened and later closed is reopened on its timer alone.
  w.sockets[1]!.onopen!({});
  await settle();
  w.sockets[1]!.onclose!({});
  refuse = true;
  await settle(); // the close's handling has placed its reconnect timer
  await reconnect();
  assert.equal(w.sockets.length, 3, 'a dropped connection is not a refusal');
  client.stop();
});
