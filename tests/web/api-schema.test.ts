import test from 'node:test';
import assert from 'node:assert/strict';
import { apiPath } from '../../web/src/api/schema';
import { call } from '../../web/src/api/call';

test('a path parameter is written URL-encoded, whatever it holds', () => {
    const cases: Array<[string, string]> = [
        ['3f1c', '/api/v2/albums/3f1c'],
        ['a/b', '/api/v2/albums/a%2Fb'],
        ['x y?z#', '/api/v2/albums/x%20y%3Fz%23'],
        ['Björk', '/api/v2/albums/Bj%C3%B6rk'],
    ];
    for (const [album_id, expected] of cases) {
        assert.equal(apiPath('/api/v2/albums/{album_id}', { album_id }), expected, album_id);
    }
    assert.equal(
        apiPath('/api/v2/favorites/{entity_type}/{entity_id}', { entity_type: 'track', entity_id: 7 }),
        '/api/v2/favorites/track/7',
    );
    assert.equal(apiPath('/health'), '/health');
});

test('a call sends its method, filled path, query and JSON body, and answers the JSON', async () => {
    const sent: Array<{ url: string; init: RequestInit }> = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (async (url: string, init: RequestInit) => {
        sent.push({ url, init });
        return new Response(JSON.stringify({ id: 'p1', name: 'Renamed' }), { status: 200 });
    }) as typeof fetch;
    try {
        const answer = await call('patch', '/api/v2/playlists/{playlist_id}', {
            params: { playlist_id: 'p 1' },
            body: { name: 'Renamed' },
            auth: false,
        });
        assert.deepEqual(answer, { id: 'p1', name: 'Renamed' });
        await call('get', '/api/v2/albums', {
            query: { sort: 'newest', offset: 0, genre: '' },
            auth: false,
        });
    } finally {
        globalThis.fetch = realFetch;
    }
    assert.equal(sent.length, 2);
    assert.equal(sent[0].url, '/api/v2/playlists/p%201');
    assert.equal(sent[0].init.method, 'PATCH');
    assert.equal(sent[0].init.body, '{"name":"Renamed"}');
    assert.equal((sent[0].init.headers as Record<string, string>)['content-type'], 'application/json');
    // A value left empty is not sent; zero is.
    assert.equal(sent[1].url, '/api/v2/albums?sort=newest&offset=0');
    assert.equal(sent[1].init.method, 'GET');
    assert.equal(sent[1].init.body, undefined);
});

// What the type check refuses: each line below must fail it (an unused @ts-expect-error fails the
// check too), so a helper that stopped checking (an `any` somewhere) is caught here.
export async function refusedByTheTypeCheck(): Promise<void> {
    // @ts-expect-error a path the document does not describe
    apiPath('/api/v2/albumz');
    // @ts-expect-error a path parameter left out
    apiPath('/api/v2/albums/{album_id}');
    // @ts-expect-error a parameter the path does not name
    apiPath('/api/v2/albums/{album_id}', { album: 'x' });
    // @ts-expect-error a method the path does not have
    await call('delete', '/api/v2/albums');
    // @ts-expect-error a query member the operation does not read
    await call('get', '/api/v2/albums', { query: { sortt: 'newest' } });
    // @ts-expect-error a body member the operation does not read
    await call('patch', '/api/v2/playlists/{playlist_id}', { params: { playlist_id: 'p' }, body: { nam: 'x' } });
    const album = await call('get', '/api/v2/albums/{album_id}', { params: { album_id: 'a' } });
    const title: string = album.title;
    // @ts-expect-error a member the answer does not have
    void album.titel;
    void title;
}
