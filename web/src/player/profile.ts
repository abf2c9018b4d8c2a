// The account's transcoding profile, applied to the stream address. The ticketed stream route
// serves the original unless asked for a format, so the player asks for what the account's
// default profile row says, the way the server decides for its own stream route: no row, or a
// track already at or under the profile's bit rate, plays the original.

export interface ProfileRow {
    client?: string | null;
    format: string;
    bitrate?: number | null;
}

export interface Profile {
    format: string;
    bitrate: number;
}

const FORMATS = new Set(['mp3', 'opus', 'aac']);

// The default row of a `GET /api/v2/transcoding-profiles` answer, if it transcodes.
export function defaultProfile(rows: readonly ProfileRow[] | undefined): Profile | null {
    const row = rows?.find((r) => r.client == null || r.client === '');
    if (!row || !FORMATS.has(row.format) || !(typeof row.bitrate === 'number' && row.bitrate > 0)) {
        return null;
    }
    return { format: row.format, bitrate: row.bitrate };
}

// The query to add to a stream address for a track of `trackBitrate` kbps ('' for the
// original).
export function streamQuery(
    profile: Profile | null,
    trackBitrate: number | null | undefined,
): string {
    if (!profile) return '';
    if (typeof trackBitrate === 'number' && trackBitrate > 0 && trackBitrate <= profile.bitrate)
        return '';
    return `format=${encodeURIComponent(profile.format)}&bitrate=${profile.bitrate}`;
}

// `address` with `query` added after any query it already has.
export function withQuery(address: string, query: string): string {
    if (!query) return address;
    return address + (address.includes('?') ? '&' : '?') + query;
}
