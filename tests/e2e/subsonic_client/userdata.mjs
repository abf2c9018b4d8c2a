// Runs the user-data methods with the npm Subsonic client, by GET and by POST: star, scrobble,
// createBookmark, getPlayQueue and createPlaylist. Prints one line per call ("get star ok")
// and exits non-zero when any answer fails.
// Usage: node userdata.mjs <base url> <username> <password> <song id> <album id>
import { SubsonicAPI } from "subsonic-api";

const [url, username, password, songId, albumId] = process.argv.slice(2);
let failed = false;
for (const post of [false, true]) {
  const api = new SubsonicAPI({ url, auth: { username, password }, post });
  const calls = [
    ["star", () => api.star({ id: songId, albumId }), () => true],
    ["scrobble", () => api.scrobble({ id: [songId, songId], submission: true }), () => true],
    ["createBookmark", () => api.createBookmark({ id: songId, position: 5000, comment: "" }),
      () => true],
    ["getPlayQueue", () => api.getPlayQueue(), () => true],
    ["createPlaylist", () => api.createPlaylist({ name: "Mix", songId: [songId, songId] }),
      (a) => Array.isArray(a.playlist.entry) && a.playlist.entry.length === 2],
  ];
  for (const [name, call, check] of calls) {
    const way = post ? "post" : "get";
    try {
      const answer = await call();
      const ok = answer.status === "ok" && check(answer);
      console.log(`${way} ${name} ${ok ? "ok" : JSON.stringify(answer)}`);
      failed ||= !ok;
    } catch (error) {
      console.log(`${way} ${name} error ${error}`);
      failed = true;
    }
  }
}
process.exit(failed ? 1 : 0);
