// Reading the scan's event stream: whole events come out as they complete, whatever the pieces
// the network delivers them in; keep-alives and comments never become events.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseEvents } from '../../web/src/admin/libraries/scan-stream';

test('events are split off whole, with the unfinished tail kept', () => {
  const cases: Array<[string, Array<[string, string]>, string]> = [
    ['event: snapshot\ndata: {"a":1}\n\n', [['snapshot', '{"a":1}']], ''],
    [':\n\nevent: progress\ndata: {}\n\n', [['progress', '{}']], ''], // a keep-alive first
    ['event: progress\r\ndata: x\r\n\r\n', [['progress', 'x']], ''], // CRLF line ends
    ['data: one\ndata: two\n\n', [['message', 'one\ntwo']], ''], // no name; two data lines
    ['event: progress\ndata: {"b"', [], 'event: progress\ndata: {"b"'], // not finished yet
    ['event: a\ndata:1\n\nevent: b\ndata: 2\n\nevent: c', [['a', '1'], ['b', '2']], 'event: c'],
    ['event: empty\n\n', [], ''], // an event without data is nothing
  ];
  for (const [input, expected, rest] of cases) {
    const parsed = parseEvents(input);
    assert.deepEqual(parsed.events.map((e) => [e.event, e.data]), expected, JSON.stringify(input));
    assert.equal(parsed.rest, rest, JSON.stringify(input));
  }
});

test('a stream cut into any pieces gives the same events', () => {
  const lf = ':\n\nevent: snapshot\ndata: {"status":"running"}\n\nevent: progress\ndata: {"status":"completed"}\n\n';
  const whole = parseEvents(lf).events;
  assert.equal(whole.length, 2);
  for (const stream of [lf, lf.replace(/\n/g, '\r\n')]) {
    for (let size = 1; size <= stream.length; size++) {
      const seen = [];
      let pending = '';
      for (let at = 0; at < stream.length; at += size) {
        const parsed = parseEvents(pending + stream.slice(at, at + size));
        pending = parsed.rest;
        seen.push(...parsed.events);
      }
      assert.deepEqual(seen, whole, `pieces of ${size}`);
      assert.equal(pending, '');
    }
  }
});
