// A standards-compliant OpenID Connect provider for the end-to-end tests, on 127.0.0.1 only.
//   node provider.mjs <server port>[,<server port>...] [groups, comma-separated]
// Prints "listening <port>" once it answers. Every client has the secret "tarnwick-secret", a
// redirect address at each given server port, and PKCE required: "tarnwick" (RS256),
// "tarnwick-ps256", "tarnwick-es256", "tarnwick-eddsa" (ID tokens signed so), and
// "tarnwick-post" (RS256, its credentials in the token request's form). The development login
// pages sign any login name in as itself; `preferred_username` and `groups` are profile claims,
// which reach the client through userinfo.
import crypto from 'node:crypto';
import http from 'node:http';
import Provider from 'oidc-provider';

const serverPorts = process.argv[2].split(',');
const groups = (process.argv[3] ?? '').split(',').filter((g) => g.length > 0);

const listener = http.createServer();
await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
const port = listener.address().port;

const privateJwk = (type, options) =>
  crypto.generateKeyPairSync(type, options).privateKey.export({ format: 'jwk' });
const keys = [
  { ...privateJwk('rsa', { modulusLength: 2048 }), kid: 'rsa', use: 'sig' },
  { ...privateJwk('ec', { namedCurve: 'P-256' }), kid: 'ec', use: 'sig' },
  { ...privateJwk('ed25519'), kid: 'ed', use: 'sig' },
];

const client = (id, alg, method) => ({
  client_id: id,
  client_secret: 'tarnwick-secret',
  redirect_uris: serverPorts.map((p) => `http://127.0.0.1:${p}/login/oidc`),
  grant_types: ['authorization_code'],
  response_types: ['code'],
  token_endpoint_auth_method: method,
  id_token_signed_response_alg: alg,
});

const provider = new Provider(`http://127.0.0.1:${port}`, {
  clients: [
    client('tarnwick', 'RS256', 'client_secret_basic'),
    client('tarnwick-ps256', 'PS256', 'client_secret_basic'),
    client('tarnwick-es256', 'ES256', 'client_secret_basic'),
    client('tarnwick-eddsa', 'EdDSA', 'client_secret_basic'),
    client('tarnwick-post', 'RS256', 'client_secret_post'),
  ],
  jwks: { keys },
  enabledJWA: { idTokenSigningAlgValues: ['RS256', 'PS256', 'ES256', 'EdDSA'] },
  pkce: { required: () => true },
  features: { devInteractions: { enabled: true } },
  claims: { openid: ['sub'], profile: ['preferred_username', 'groups'] },
  cookies: { keys: ['tarnwick-e2e-cookie-key'] },
  async findAccount(ctx, id) {
    return {
      accountId: id,
      async claims() {
        return { sub: id, preferred_username: id, groups };
      },
    };
  },
});
provider.proxy = false;
listener.on('request', provider.callback());
console.log(`listening ${port}`);
