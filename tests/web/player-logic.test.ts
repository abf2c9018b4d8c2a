import test from 'node:test';
import assert from 'node:assert/strict';
import { defaultProfile, streamQuery, withQuery } from '../../web/src/player/profile';
import { actionFor, ownsKeys } from '../../web/src/player/shortcuts';

test('the default profile row decides the stream format, and a track under its bit rate plays as it is', () => {
    const rows = [
        { client: 'DSub', format: 'raw', bitrate: null },
        { client: null, format: 'opus', bitrate: 96 },
    ];
    const profile = defaultProfile(rows);
    assert.deepEqual(profile, { format: 'opus', bitrate: 96 });
    const cases: Array<[number | null, string]> = [
        [320, 'format=opus&bitrate=96'],
        [null, 'format=opus&bitrate=96'], // unknown bit rate: transcoded, as the server does
        [96, ''],
        [64, ''],
    ];
    for (const [bitrate, query] of cases) assert.equal(streamQuery(profile, bitrate), query, `track at ${bitrate}`);
    assert.equal(defaultProfile([{ client: 'DSub', format: 'mp3', bitrate: 128 }]), null, 'an override is not the default');
    assert.equal(defaultProfile([]), null);
    assert.equal(streamQuery(null, 320), '');
    assert.equal(withQuery('/api/v2/stream/T', 'format=mp3'), '/api/v2/stream/T?format=mp3');
    assert.equal(withQuery('/x?visit=1', 'format=mp3'), '/x?visit=1&format=mp3');
});

// Enough of an element for the check.
function el(tagName: string, attrs: Record<string, string> = {}, editable = false) {
    return {
        tagName,
        isContentEditable: editable,
        getAttribute: (name: string) => attrs[name] ?? null,
        closest: (selector: string) => (editable && selector.includes('contenteditable') ? {} : null),
    };
}

test('shortcuts stay out of fields and widgets that take the keys', () => {
    const typing = [el('input', { type: 'text' }), el('INPUT', { type: 'range' }), el('textarea'), el('select'), el('div', {}, true), el('div', { role: 'slider' })];
    for (const target of typing) assert.equal(ownsKeys(target), true, JSON.stringify(target.tagName));
    for (const target of [el('button'), el('body'), el('a'), null]) assert.equal(ownsKeys(target), false);
    assert.equal(actionFor(' '), 'toggle');
    assert.equal(actionFor('n'), 'next');
    assert.equal(actionFor('p'), 'previous');
    assert.equal(actionFor('/'), 'search');
    assert.equal(actionFor('ArrowLeft'), 'seek-back');
    assert.equal(actionFor('ArrowUp'), 'volume-up');
    assert.equal(actionFor('x'), null);
});
