// A standards-compliant OpenID Connect provider for the end-to-end tests, on 127.0.0.1 only.
//   node provider.mjs <server port> [groups, comma-separated]
// Prints "listening <port>" once it answers. Client "tarnwick" with secret "tarnwick-secret",
// PKCE required, the development login pages (any login name signs in as itself).
import http from 'node:http';
import Provider from 'oidc-provider';

const serverPort = process.argv[2];
const groups = (process.argv[3] ?? '').split(',').filter((g) => g.length > 0);

const listener = http.createServer();
await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
const port = listener.address().port;

const provider = new Provider(`http://127.0.0.1:${port}`, {
  clients: [
    {
      client_id: 'tarnwick',
      client_secret: 'tarnwick-secret',
      redirect_uris: [`http://127.0.0.1:${serverPort}/login/oidc`],
      grant_types: ['authorization_code'],
      response_types: ['code'],
      token_endpoint_auth_method: 'client_secret_basic',
    },
  ],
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
