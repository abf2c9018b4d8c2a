// Walks the catalogue methods with the npm Subsonic client, by GET and by POST. Prints one line
// per call ("get getAlbum ok") and exits non-zero when any answer fails or a one-member list
// pair is not an array.
// Usage: node walk.mjs <base url> <username> <password> <artist id> <album id> <song id> <genre>
import { SubsonicAPI } from "subsonic-api";

const [url, username, password, artistId, albumId, songId, genre] = process.argv.slice(2);
const types = ["alphabeticalByName", "alphabeticalByArtist", "newest", "highest", "frequent",
               "recent", "starred", "random", "byYear", "byGenre"];
let failed = false;
for (const post of [false, true]) {
  const api = new SubsonicAPI({ url, auth: { username, password }, post });
  const calls = [
    ["getMusicFolders", () => api.getMusicFolders(), (a) => Array.isArray(a.musicFolders.musicFolder)],
    ["getIndexes", () => api.getIndexes(), (a) => Array.isArray(a.indexes.index)],
    ["getArtist", () => api.getArtist({ id: artistId }), (a) => Array.isArray(a.artist.album)],
    ["getAlbum", () => api.getAlbum({ id: albumId }), (a) => Array.isArray(a.album.song)],
    ["getSong", () => api.getSong({ id: songId }), (a) => a.song.id === songId],
    ...types.map((type) => [`getAlbumList2 ${type}`,
      () => api.getAlbumList2({ type, genre, fromYear: 1900, toYear: 2100 }),
      (a) => Array.isArray(a.albumList2.album ?? [])]),
    ["search3", () => api.search3({ query: "red" }), (a) => Array.isArray(a.searchResult3.song)],
    ["getRandomSongs", () => api.getRandomSongs(), (a) => Array.isArray(a.randomSongs.song)],
    ["getStarred2", () => api.getStarred2(), (a) => Array.isArray(a.starred2.song)],
    ["getLyricsBySongId", () => api.getLyricsBySongId({ id: songId }),
      (a) => a.lyricsList !== undefined],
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
