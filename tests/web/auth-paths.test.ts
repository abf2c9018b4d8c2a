import test from 'node:test';
import assert from 'node:assert/strict';
import {
    consentRequest,
    deniedAddress,
    pathPage,
    redirectUriAllowed,
    settingsHash,
} from '../../web/src/auth/paths';

test('the addresses the server hands browsers have their page, under any base path', () => {
    const ingress = '/api/hassio_ingress/AbC';
    const cases: Array<[string, string, ReturnType<typeof pathPage>]> = [
        ['/authorize', '', { kind: 'authorize' }],
        ['/authorize/', '', { kind: 'authorize' }],
        [`${ingress}/authorize`, ingress, { kind: 'authorize' }],
        ['/login/oidc', '', { kind: 'provider-return' }],
        ['/login/oidc/invitation', '', { kind: 'invitation' }],
        [`${ingress}/login/oidc/invitation`, ingress + '/', { kind: 'invitation' }],
        ['/settings', '', { kind: 'settings', section: null }],
        ['/settings/scrobbling', '', { kind: 'settings', section: 'scrobbling' }],
        // The hash-routed client and everything else.
        ['/', '', null],
        ['/authorize', ingress, null],
        ['/authorized', '', null],
        ['/login', '', null],
        ['/login/oidc/other', '', null],
        ['/settings/Scrobbling', '', null],
        ['/share/tw_x', '', null],
    ];
    for (const [pathname, base, expected] of cases) {
        assert.deepEqual(pathPage(pathname, base), expected, `${base} ${pathname}`);
    }
});

test('a /settings address becomes the account route with its query', () => {
    assert.equal(
        settingsHash('scrobbling', '?linked=lastfm&destination=home'),
        '#/account?linked=lastfm&destination=home&section=scrobbling',
    );
    assert.equal(settingsHash(null, ''), '#/account');
});

test('redirect addresses follow the server rule for native clients', () => {
    const cases: Array<[string, boolean]> = [
        ['http://127.0.0.1:49152/callback', true],
        ['http://localhost/cb', true],
        ['http://LOCALHOST:8080', true],
        ['http://[::1]:5000/x', true],
        ['https://app.example/cb?x=1', true],
        ['com.example.player:/oauth', true],
        ['http://192.168.1.20/cb', false],
        ['http://localhost.example/cb', false],
        ['myapp://callback', false],
        ['https://app.example/cb#frag', false],
        ['https://app.example/cb#', false],
        ['/relative/path', false],
        ['', false],
    ];
    for (const [address, allowed] of cases) {
        assert.equal(redirectUriAllowed(address), allowed, address);
    }
});

test('the consent request takes the defaults and refuses what it cannot offer', () => {
    const challenge = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM';
    const full = new URLSearchParams({
        client_id: 'Player',
        redirect_uri: 'http://127.0.0.1:5000/cb',
        code_challenge: challenge,
    });
    assert.deepEqual(consentRequest(full), {
        ok: true,
        request: {
            client_id: 'Player',
            redirect_uri: 'http://127.0.0.1:5000/cb',
            code_challenge: challenge,
            code_challenge_method: 'S256',
            state: null,
            device_name: 'Player',
        },
    });
    const given = new URLSearchParams(full);
    given.set('state', '');
    given.set('device_name', 'Phone');
    given.set('code_challenge_method', 's256');
    const request = consentRequest(given);
    assert.ok(request.ok);
    assert.equal(request.request.state, '');
    assert.equal(request.request.device_name, 'Phone');
    assert.equal(request.request.code_challenge_method, 's256');

    const cases: Array<[Record<string, string>, string[], string | null]> = [
        [{}, ['client_id', 'redirect_uri', 'code_challenge'], null],
        [{ client_id: '  ', redirect_uri: 'https://a.example/', code_challenge: challenge }, ['client_id'], null],
        [{ client_id: 'P', redirect_uri: 'myapp://cb', code_challenge: challenge }, [], 'myapp://cb'],
        [{ client_id: 'P', redirect_uri: 'http://10.0.0.2/cb' }, ['code_challenge'], 'http://10.0.0.2/cb'],
    ];
    for (const [query, missing, refusedRedirect] of cases) {
        assert.deepEqual(consentRequest(new URLSearchParams(query)), {
            ok: false,
            missing,
            refusedRedirect,
        });
    }
});

test('a cancelled consent goes back to the client with access_denied and its state', () => {
    const cases: Array<[string, string | null, string]> = [
        ['http://127.0.0.1:5000/cb', 'xyz', 'http://127.0.0.1:5000/cb?error=access_denied&state=xyz'],
        ['http://127.0.0.1:5000', null, 'http://127.0.0.1:5000/?error=access_denied'],
        ['https://a.example/cb?x=1', 'a b&c', 'https://a.example/cb?x=1&error=access_denied&state=a+b%26c'],
        ['com.example.app:/done', '', 'com.example.app:/done?error=access_denied&state='],
    ];
    for (const [address, state, expected] of cases) {
        assert.equal(deniedAddress(address, state), expected);
    }
});
