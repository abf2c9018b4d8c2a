// Small display helpers shared by the views.

/** 3:07, 1:02:03 */
export function duration(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** "1 hr 4 min", "42 min" — for an album's total time. */
export function longDuration(ms: number): string {
  const minutes = Math.round(ms / 60000);
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h} hr ${m} min` : `${h} hr`;
}

export function plural(n: number, one: string, many = one + 's'): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}

export function artistLine(song: { artist: string | null; album_artist?: string | null }): string {
  return song.artist ?? song.album_artist ?? 'Unknown artist';
}

/** Readable names of the list orderings. */
export const orderingLabels: Record<string, string> = {
  alphabeticalByName: 'By title',
  alphabeticalByArtist: 'By artist',
  alphabeticalByAlbum: 'By album',
  newest: 'Recently added',
  highest: 'Highest rated',
  frequent: 'Most played',
  recent: 'Recently played',
  starred: 'Starred',
  random: 'Random',
  byYear: 'By year',
  byGenre: 'By genre',
};
