import test from 'node:test';
import assert from 'node:assert/strict';
import { joinPath, normaliseBase } from '../../web/src/api';
import { parseHash, shareToken } from '../../web/src/router';

test('every address is the base path and the server path with exactly one slash between', () => {
    const ingress = '/api/hassio_ingress/AbC-12_x';
    const cases: Array<[string, string, string]> = [
        ['', '/api/v2/albums', '/api/v2/albums'],
        ['', 'api/v2/albums', '/api/v2/albums'],
        ['/', '/api/v2/albums', '/api/v2/albums'],
        [ingress, '/api/v2/albums?sort=newest', `${ingress}/api/v2/albums?sort=newest`],
        [ingress + '/', '/sw.js', `${ingress}/sw.js`],
        [ingress + '//', '//health', '//health'], // protocol-relative: already an address
        [ingress, 'api/v2/stream/tk_1', `${ingress}/api/v2/stream/tk_1`],
        [ingress, '/', `${ingress}/`],
        ['', '/', '/'],
        [ingress, 'https://music.example/share/tw_x', 'https://music.example/share/tw_x'],
        ['  /prefix  ', '/share/tw_x', '/prefix/share/tw_x'],
        ['prefix', '/api/v2/setup', '/prefix/api/v2/setup'],
    ];
    for (const [base, path, expected] of cases) {
        assert.equal(joinPath(base, path), expected, `${JSON.stringify(base)} + ${JSON.stringify(path)}`);
    }
});

test('the announced base loses its trailing slashes and gains a leading one', () => {
    assert.equal(normaliseBase(''), '');
    assert.equal(normaliseBase('/'), '');
    assert.equal(normaliseBase('/api/hassio_ingress/t///'), '/api/hassio_ingress/t');
    assert.equal(normaliseBase('api/hassio_ingress/t'), '/api/hassio_ingress/t');
});

test('the share page is chosen by a path ending in /share/<token>, under any prefix', () => {
    assert.equal(shareToken('/share/tw_abc'), 'tw_abc');
    assert.equal(shareToken('/share/tw_abc/'), 'tw_abc');
    assert.equal(shareToken('/api/hassio_ingress/t/share/tw%20a'), 'tw a');
    // A link cut short or run on is still a share page: one that names no share.
    assert.equal(shareToken('/share/'), '');
    assert.equal(shareToken('/share/tw_abc/tracks/1/stream'), '');
    assert.equal(shareToken('/t/share//x', '/t'), '');
    assert.equal(shareToken('/t/x/share/', '/t'), null);
    assert.equal(shareToken('/'), null);
    assert.equal(shareToken('/shared/x/y'), null);
});

test('hash routes keep their segments decoded and their query apart', () => {
    const route = parseHash('#/genre/Drum%20%26%20Bass?x=1');
    assert.equal(route.name, 'genre');
    assert.deepEqual(route.params, ['Drum & Bass']);
    assert.equal(route.query.get('x'), '1');
    assert.equal(parseHash('').name, 'albums');
    assert.equal(parseHash('#/search?q=a%20b').query.get('q'), 'a b');
});
