// The upload's chunk and resume logic against a stand-in for the server's upload routes: what
// arrives is exactly the file, whatever connections are lost and wherever.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ApiError } from '../../web/src/api';
import { backoff, maxFailures, nextSpan, sendChunks, uploadAll, type UploadItem, type UploadOffer, type UploadTransport } from '../../web/src/admin/libraries/upload';
import type { UploadSessionState, UploadVerdict } from '../../web/src/admin/libraries/model';

interface Session {
  id: string;
  hash: string;
  size: number;
  bytes: number[];
  next: number;
}

/** The server's rules as the routes state them, in memory, with faults on call. */
class FakeServer implements UploadTransport {
  chunkBytes = 5;
  sessionLimit = 4;
  sessions = new Map<string, Session>();
  tracks = new Map<string, number[]>(); // hash → bytes committed
  calls: string[] = [];
  /** Put calls (1-based) that fail before the server reads them, or after it stored them. */
  dropBefore = new Set<number>();
  dropAfter = new Set<number>();
  commitDropAfter = false;
  /** State asks that fail too, as while the connection is still away. */
  stateFailures = 0;
  private puts = 0;
  private ids = 0;

  private view(s: Session): UploadSessionState {
    return { session_id: s.id, next_chunk: s.next, received_bytes: s.bytes.length, chunk_bytes: this.chunkBytes, expires_at: 0 };
  }

  async negotiate(offers: UploadOffer[]): Promise<UploadVerdict[]> {
    this.calls.push('negotiate');
    return offers.map((offer) => {
      if (this.tracks.has(offer.full_hash)) return { full_hash: offer.full_hash, decision: 'present', session: null, track_id: 'track-' + offer.full_hash };
      if (offer.extension !== 'mp3') return { full_hash: offer.full_hash, decision: 'unsupported_format', session: null, track_id: null };
      if (offer.size_bytes > 100) return { full_hash: offer.full_hash, decision: 'too_large', session: null, track_id: null };
      let session = [...this.sessions.values()].find((s) => s.hash === offer.full_hash);
      if (!session) {
        if (this.sessions.size >= this.sessionLimit) return { full_hash: offer.full_hash, decision: 'too_many_sessions', session: null, track_id: null };
        session = { id: 'session-' + ++this.ids, hash: offer.full_hash, size: offer.size_bytes, bytes: [], next: 0 };
        this.sessions.set(session.id, session);
      }
      return { full_hash: offer.full_hash, decision: 'accepted', session: this.view(session), track_id: null };
    });
  }

  async put(sessionId: string, index: number, body: Blob): Promise<UploadSessionState> {
    const call = ++this.puts;
    this.calls.push(`put ${index}`);
    if (this.away > 0) throw new ApiError(0, 'network', 'away');
    if (this.dropBefore.has(call)) throw new ApiError(0, 'network', 'away');
    const s = this.sessions.get(sessionId);
    if (!s) throw new ApiError(404, 'not_found', 'no session');
    if (index < s.next) return this.view(s);
    if (index > s.next) throw new ApiError(409, 'conflict', 'not the next chunk');
    const bytes = [...new Uint8Array(await body.arrayBuffer())];
    if (bytes.length !== Math.min(this.chunkBytes, s.size - s.bytes.length)) throw new ApiError(422, 'invalid', 'wrong length');
    s.bytes.push(...bytes);
    s.next++;
    if (this.dropAfter.has(call)) throw new ApiError(0, 'network', 'answer lost');
    return this.view(s);
  }

  async state(sessionId: string): Promise<UploadSessionState> {
    this.calls.push('state');
    if (this.stateFailures > 0) {
      this.stateFailures--;
      throw new ApiError(0, 'network', 'still away');
    }
    const s = this.sessions.get(sessionId);
    if (!s) throw new ApiError(404, 'not_found', 'no session');
    return this.view(s);
  }

  async commit(sessionId: string) {
    this.calls.push('commit');
    const s = this.sessions.get(sessionId);
    if (!s || s.bytes.length !== s.size) throw new ApiError(409, 'conflict', 'incomplete');
    this.sessions.delete(sessionId);
    this.tracks.set(s.hash, s.bytes);
    if (this.commitDropAfter) {
      this.commitDropAfter = false;
      throw new ApiError(0, 'network', 'answer lost');
    }
    return { track_id: 'track-' + s.hash, full_hash: s.hash };
  }

  async hash(file: Blob, onProgress: (bytes: number) => void): Promise<string> {
    const bytes = new Uint8Array(await file.arrayBuffer());
    onProgress(bytes.length);
    return 'h' + [...bytes].join('.');
  }

  async wait(ms: number): Promise<void> {
    this.waits.push(ms);
    if (this.away > 0) this.away--;
  }

  /** Whether the page reaches the server: away for `away` more pauses, while puts fail as over a
   *  lost connection. */
  away = 0;
  waits: number[] = [];
  connected(): boolean {
    return this.away === 0;
  }
}

function bytes(length: number, seed: number): number[] {
  return Array.from({ length }, (_, i) => (i * 7 + seed) % 256);
}

function item(key: number, name: string, content: number[]): UploadItem {
  const file = new Blob([new Uint8Array(content)]);
  return { key, name, size: content.length, file, phase: 'waiting', hashed: 0, sent: 0 };
}

test('the next span starts at what the session holds and spans one advertised chunk', () => {
  const state = (received: number, next: number, chunk = 4): UploadSessionState => ({ session_id: 's', next_chunk: next, received_bytes: received, chunk_bytes: chunk, expires_at: 0 });
  const cases: Array<[number, UploadSessionState, ReturnType<typeof nextSpan>]> = [
    [10, state(0, 0), { index: 0, start: 0, end: 4 }],
    [10, state(8, 2), { index: 2, start: 8, end: 10 }], // the short last chunk
    [10, state(10, 3), null], // all held: nothing to send
    [4, state(0, 0), { index: 0, start: 0, end: 4 }], // one exact chunk
    [9, state(3, 1, 3), { index: 1, start: 3, end: 6 }],
  ];
  for (const [size, s, expected] of cases) assert.deepEqual(nextSpan(size, s), expected, JSON.stringify({ size, s }));
});

test('lost connections before and after the server stores a chunk still deliver the file exactly', async () => {
  // Each case: put calls that fail before being read, and after being stored (the answer lost).
  const cases: Array<{ before: number[]; after: number[]; stateFailures: number }> = [
    { before: [], after: [], stateFailures: 0 },
    { before: [2], after: [], stateFailures: 0 },
    { before: [], after: [3], stateFailures: 0 },
    { before: [1, 2, 3], after: [5], stateFailures: 2 },
    { before: [], after: [1, 2, 3, 4, 5], stateFailures: 0 },
  ];
  for (const c of cases) {
    const server = new FakeServer();
    c.before.forEach((n) => server.dropBefore.add(n));
    c.after.forEach((n) => server.dropAfter.add(n));
    server.stateFailures = c.stateFailures;
    const content = bytes(23, 1);
    const [verdict] = await server.negotiate([{ full_hash: 'x', size_bytes: 23, extension: 'mp3' }]);
    const seen: number[] = [];
    const done = await sendChunks(new Blob([new Uint8Array(content)]), 23, verdict!.session!, server, (n) => seen.push(n), new AbortController().signal);
    const session = server.sessions.get(done.session_id)!;
    assert.deepEqual(session.bytes, content, JSON.stringify(c));
    assert.equal(done.received_bytes, 23);
    assert.ok(seen.every((n, i) => i === 0 || n >= seen[i - 1]!), 'progress never goes back');
    assert.equal(seen.at(-1), 23);
  }
});

test('a connection away for longer than the file would wait for the server still delivers it', async () => {
  // Failures with the connection away are the connection's: however many, the file is not given
  // up, and each pause waits at the ceiling for the connection's return to cut it short.
  const server = new FakeServer();
  const content = bytes(23, 4);
  const files = [item(1, 'long.mp3', content)];
  // The connection goes as the second chunk is sent, for three times the tries a file gets.
  const realPut = server.put.bind(server);
  let lost = false;
  server.put = async (id, index, body) => {
    if (!lost && index === 1) {
      lost = true;
      server.away = maxFailures * 3;
    }
    return realPut(id, index, body);
  };
  await uploadAll(files, server, () => {}, new AbortController().signal);
  assert.equal(files[0]!.outcome?.kind, 'added', JSON.stringify(files[0]!.outcome));
  assert.deepEqual(server.tracks.get('h' + content.join('.')), content);
  assert.ok(server.waits.length > maxFailures, `${server.waits.length} pauses`);
  assert.ok(server.waits.every((ms) => ms === backoff(maxFailures)), String(server.waits));

  // With the server reachable and failing, the file is given up after the last try.
  const failing = new FakeServer();
  failing.put = async () => {
    throw new ApiError(503, 'unavailable', 'busy');
  };
  const given = [item(2, 'busy.mp3', bytes(7, 5))];
  await uploadAll(given, failing, () => {}, new AbortController().signal);
  assert.equal(given[0]!.outcome?.kind, 'refused');
  assert.equal(failing.waits.length, maxFailures);
});

test('a batch interrupted mid-file resumes from what the server holds after a reload', async () => {
  const server = new FakeServer();
  const first = bytes(12, 2);
  const second = bytes(21, 3);
  // The second file's second chunk never arrives, and the connection stays away: the page is
  // closed with that file half sent.
  const halted = new AbortController();
  server.dropBefore.add(5); // puts 1-3: first file; 4: second file chunk 0; 5: lost
  const realWait = server.wait;
  server.wait = async () => halted.abort();
  const before = [item(1, 'one.mp3', first), item(2, 'two.mp3', second)];
  await assert.rejects(uploadAll(before, server, () => {}, halted.signal), (e: unknown) => e instanceof DOMException && e.name === 'AbortError');
  assert.equal(before[0]!.outcome?.kind, 'added');
  assert.equal(before[1]!.outcome, undefined);
  assert.equal([...server.sessions.values()][0]!.bytes.length, 5);

  // The reload: the same files chosen again. Nothing of the held chunk is sent twice.
  server.wait = realWait;
  server.calls = [];
  const after = [item(3, 'one.mp3', first), item(4, 'two.mp3', second)];
  await uploadAll(after, server, () => {}, new AbortController().signal);
  assert.deepEqual(after.map((i) => i.outcome?.kind), ['duplicate', 'added']);
  assert.deepEqual(server.calls, ['negotiate', 'put 1', 'put 2', 'put 3', 'put 4', 'commit']);
  assert.deepEqual(server.tracks.get('h' + second.join('.')), second);
  assert.equal(after[1]!.sent, 21);
});

test('each file ends with its verdict', async () => {
  const server = new FakeServer();
  server.sessionLimit = 1; // the second accepted file waits for the first's session to close
  server.tracks.set('h' + bytes(4, 9).join('.'), bytes(4, 9));
  server.commitDropAfter = true; // the first commit's answer is lost: it still counts as added
  const items = [
    item(1, 'a.mp3', bytes(8, 1)),
    item(2, 'b.MP3', bytes(9, 2)),
    item(3, 'c.mp3', bytes(4, 9)),
    item(4, 'notes.txt', bytes(3, 4)),
    item(5, 'huge.mp3', bytes(101, 5)),
    item(6, 'again.mp3', bytes(8, 1)),
    item(7, 'empty.mp3', []),
    item(8, 'noextension', bytes(3, 6)),
  ];
  await uploadAll(items, server, () => {}, new AbortController().signal);
  const outcomes = items.map((i) => (i.outcome?.kind === 'refused' ? 'refused:' + i.outcome.reason : i.outcome?.kind));
  assert.deepEqual(outcomes, [
    'added',
    'added',
    'duplicate',
    'refused:unsupported_format',
    'refused:too_large',
    'refused:same_file',
    'refused:empty',
    'refused:unsupported_format',
  ]);
  assert.deepEqual(server.tracks.get('h' + bytes(9, 2).join('.')), bytes(9, 2));
  assert.ok(items.every((i) => i.phase === 'done'));
});

test('sessions held elsewhere refuse the rest instead of waiting for ever', async () => {
  const server = new FakeServer();
  server.sessionLimit = 0;
  const items = [item(1, 'a.mp3', bytes(8, 1)), item(2, 'b.mp3', bytes(8, 2))];
  await uploadAll(items, server, () => {}, new AbortController().signal);
  assert.deepEqual(items.map((i) => i.outcome), [
    { kind: 'refused', reason: 'too_many_sessions' },
    { kind: 'refused', reason: 'too_many_sessions' },
  ]);
});
