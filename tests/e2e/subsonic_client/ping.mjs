// Pings a server with the npm Subsonic client three ways: password, API key, and password by
// POST. Prints one line per way ("password ok") and exits non-zero when any of them fails.
// Usage: node ping.mjs <base url> <username> <password> <api key>
import { SubsonicAPI } from "subsonic-api";

const [url, username, password, apiKey] = process.argv.slice(2);
const ways = [
  ["password", { url, auth: { username, password } }],
  ["apiKey", { url, auth: { apiKey } }],
  ["post", { url, auth: { username, password }, post: true }],
];

let failed = false;
for (const [name, config] of ways) {
  try {
    const answer = await new SubsonicAPI(config).ping();
    const ok = answer.status === "ok" && answer.openSubsonic === true;
    console.log(`${name} ${ok ? "ok" : JSON.stringify(answer)}`);
    failed ||= !ok;
  } catch (error) {
    console.log(`${name} error ${error}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
