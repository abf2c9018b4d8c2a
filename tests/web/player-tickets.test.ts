import test from 'node:test';
import assert from 'node:assert/strict';
import { MAX_HELD, TICKET_MARGIN_MS, TicketCache, isServerPath, type TicketAnswer } from '../../web/src/player/tickets';

const HOUR = 3_600_000;

// A server that mints numbered tickets living `lifetime` on its own clock, `skew` ahead of ours.
function server(clock: { now: number }, lifetime = HOUR, skew = 0) {
    const asked: string[] = [];
    let fail = false;
    const ask = async (id: string): Promise<TicketAnswer> => {
        asked.push(id);
        if (fail) throw new Error('refused');
        return {
            url: `/api/v2/stream/${id}-${asked.length}`,
            expires_at: clock.now + skew + lifetime,
            server_now: clock.now + skew,
        };
    };
    return { asked, ask, failNext: (v: boolean) => (fail = v) };
}

test('a ticket is reused while fresh and fetched again near its expiry', async () => {
    const clock = { now: 1_000_000 };
    const s = server(clock);
    const cache = new TicketCache(s.ask, () => clock.now);
    const first = await cache.get('a');
    assert.equal(first.path, '/api/v2/stream/a-1');
    clock.now += HOUR - TICKET_MARGIN_MS - 1_000;
    assert.equal((await cache.get('a')).path, '/api/v2/stream/a-1', 'still good for more than the margin');
    clock.now += 2_000;
    assert.equal((await cache.get('a')).path, '/api/v2/stream/a-2', 'within the margin: a new one');
});

test("the lifetime counts on the server's clock, however far this browser's is from it", async () => {
    const clock = { now: 1_000_000 };
    // The server's clock is a day ahead: its expiry read as a time here would look far away.
    const s = server(clock, HOUR, 24 * HOUR);
    const cache = new TicketCache(s.ask, () => clock.now);
    await cache.get('a');
    clock.now += 2 * HOUR;
    assert.equal((await cache.get('a')).path, '/api/v2/stream/a-2');
});

test('short tickets are still reused for a while', async () => {
    const clock = { now: 0 };
    const s = server(clock, 20_000);
    const cache = new TicketCache(s.ask, () => clock.now);
    await cache.get('a');
    clock.now += 10_000;
    await cache.get('a');
    assert.equal(s.asked.length, 1);
    clock.now += 6_000;
    await cache.get('a');
    assert.equal(s.asked.length, 2);
});

test('askers at the same time share one request; a failure is not remembered', async () => {
    const clock = { now: 0 };
    const s = server(clock);
    const cache = new TicketCache(s.ask, () => clock.now);
    const [x, y] = await Promise.all([cache.get('a'), cache.get('a')]);
    assert.equal(x.path, y.path);
    assert.equal(s.asked.length, 1);
    s.failNext(true);
    await assert.rejects(cache.get('b'));
    s.failNext(false);
    assert.equal((await cache.get('b')).path, '/api/v2/stream/b-3');
});

test('an address that is not a path on this server is refused', async () => {
    assert.ok(isServerPath('/api/v2/stream/abc'));
    for (const bad of ['https://elsewhere.example/x', '//elsewhere.example/x', 'api/v2/stream/abc', '/\\elsewhere']) {
        assert.equal(isServerPath(bad), false, bad);
        const cache = new TicketCache(async () => ({ url: bad, expires_at: Date.now() + HOUR }));
        await assert.rejects(cache.get('a'), /not its own/);
    }
});

test('only a few tickets are held, the oldest going first', async () => {
    const clock = { now: 0 };
    const s = server(clock);
    const cache = new TicketCache(s.ask, () => clock.now);
    for (let i = 0; i < MAX_HELD + 3; i++) await cache.get(`t${i}`);
    assert.equal(cache.size, MAX_HELD);
    const before = s.asked.length;
    await cache.get(`t${MAX_HELD + 2}`);
    assert.equal(s.asked.length, before, 'the newest is still held');
    await cache.get('t0');
    assert.equal(s.asked.length, before + 1, 'the oldest was let go');
});
