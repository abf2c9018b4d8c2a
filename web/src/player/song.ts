// What the player reads of a song: the catalogue's song fields it needs, and on a public
// share the addresses the share's answer gives for its tracks. The library's Song type fits.
export interface PlayerSong {
    id: string;
    title: string;
    artist?: string | null;
    album?: string | null;
    album_id?: string | null;
    duration_ms: number;
    artwork_hash?: string | null;
    bitrate?: number | null;
    // false: always streamed by the media element, never decoded whole (a podcast episode).
    gapless?: boolean;
    // What ReplayGain and the crossfade rules read, when the song has them.
    track?: number | null;
    disc?: number | null;
    replay_gain_track_gain?: number | null;
    replay_gain_track_peak?: number | null;
    replay_gain_album_gain?: number | null;
    replay_gain_album_peak?: number | null;
    // Only on a public share's tracks.
    streamUrl?: string;
    coverUrl?: string;
}

// Where a queue's media comes from: the signed-in account's tickets, or a public share's own
// routes (no sign-in, no play reports, no saved queue).
export type PlaySource = { kind: 'account' } | { kind: 'share'; token: string };
