// Song rows: the title plays the list from that song; each row has play-next, add-to-queue,
// share, star and rating. `SongList` is for lists that fit in the page (an album, a search);
// the whole catalogue goes through the virtualised list of views/Songs.
import type { ComponentChildren } from 'preact';
import { duration, artistLine } from '../format';
import { t } from '../i18n';
import { addToQueue, currentSong, playNext, playSongs } from '../player';
import { href } from '../router';
import type { Song } from '../types';
import { RatingControl, StarButton } from './favourite';
import { PlayNextIcon, QueueAddIcon, ShareIcon } from './icons';
import { openShare } from './Share';
import { openAddToPlaylist } from '../views/AddToPlaylist';

interface RowProps {
    song: Song;
    /** The list the row belongs to, played from this row on. */
    list: Song[];
    index: number;
    lead?: ComponentChildren;
    showAlbum?: boolean;
    /** For the virtualised list: where the row stands, and its place in the whole list. */
    style?: Record<string, string>;
    position?: number;
    setSize?: number;
}

export function SongRow({
    song,
    list,
    index,
    lead,
    showAlbum = true,
    style,
    position,
    setSize,
}: RowProps) {
    const playing = currentSong.value?.id === song.id;
    return (
        <div
            class={'song-row' + (playing ? ' playing' : '') + (style ? ' vrow' : '')}
            role="listitem"
            style={style}
            aria-posinset={position}
            aria-setsize={setSize}
        >
            <span class="song-lead" aria-hidden={lead === undefined ? 'true' : undefined}>
                {lead ?? (playing ? '♪' : '')}
            </span>
            <span class="song-main">
                <button
                    type="button"
                    class="song-title link-button"
                    aria-label={t('Play {title}', { title: song.title })}
                    onClick={() => playSongs(list, index)}
                >
                    {song.title}
                </button>
                <span class="song-sub">
                    {song.artist_id ? (
                        <a href={href('artist', song.artist_id)}>{artistLine(song)}</a>
                    ) : (
                        artistLine(song)
                    )}
                    {showAlbum && song.album && (
                        <span class="song-album">
                            {' · '}
                            {song.album_id ? (
                                <a href={href('album', song.album_id)}>{song.album}</a>
                            ) : (
                                song.album
                            )}
                        </span>
                    )}
                </span>
            </span>
            <span class="song-duration">{duration(song.duration_ms)}</span>
            <span class="song-actions">
                <StarButton
                    type="track"
                    id={song.id}
                    name={song.title}
                    starredAt={song.starred_at}
                />
                <RatingControl
                    type="track"
                    id={song.id}
                    name={song.title}
                    rating={song.user_rating}
                />
                <button
                    type="button"
                    class="icon-button row-extra"
                    aria-label={t('Play {title} next', { title: song.title })}
                    title={t('Play next')}
                    onClick={() => playNext([song])}
                >
                    <PlayNextIcon />
                </button>
                <button
                    type="button"
                    class="icon-button"
                    aria-label={t('Add {title} to the queue', { title: song.title })}
                    title={t('Add to the queue')}
                    onClick={() => addToQueue([song])}
                >
                    <QueueAddIcon />
                </button>
                <button
                    type="button"
                    class="icon-button row-extra"
                    aria-label={t('Share {title}', { title: song.title })}
                    title={t('Share')}
                    onClick={() =>
                        openShare(t('“{title}”', { title: song.title }), [song.id], song.title)
                    }
                >
                    <ShareIcon />
                </button>
                <button
                    type="button"
                    class="icon-button row-extra"
                    aria-label={t('Add {title} to a playlist', { title: song.title })}
                    title={t('Add to a playlist')}
                    onClick={() =>
                        openAddToPlaylist(t('“{title}”', { title: song.title }), [song.id])
                    }
                >
                    <PlaylistAddIcon />
                </button>
            </span>
        </div>
    );
}

interface ListProps {
    songs: Song[];
    label: string;
    showAlbum?: boolean;
    numbered?: boolean;
    /** The whole list to play when it is longer than these rows (an album's discs). */
    playFrom?: Song[];
}

export function SongList({
    songs,
    label,
    showAlbum = true,
    numbered = false,
    playFrom,
}: ListProps) {
    const whole = playFrom ?? songs;
    return (
        <div class="song-list" role="list" aria-label={label}>
            {songs.map((song, i) => (
                <SongRow
                    key={song.id + ':' + i}
                    song={song}
                    list={whole}
                    index={playFrom ? Math.max(0, playFrom.indexOf(song)) : i}
                    showAlbum={showAlbum}
                    lead={numbered ? String(song.track ?? i + 1) : undefined}
                />
            ))}
        </div>
    );
}

/**
 * Play, shuffle and add-to-queue for a list of songs; `name` names them in the buttons' labels,
 * as a title or a translated phrase ("the random songs").
 */
export function PlayButtons({ songs, name }: { songs: Song[]; name: string }) {
    const shuffled = () => {
        const copy = songs.slice();
        for (let i = copy.length - 1; i > 0; i--) {
            const j = Math.floor(Math.random() * (i + 1));
            [copy[i], copy[j]] = [copy[j]!, copy[i]!];
        }
        return copy;
    };
    const none = songs.length === 0;
    return (
        <>
            <button
                type="button"
                class="button primary"
                disabled={none}
                aria-label={t('Play {name}', { name })}
                onClick={() => playSongs(songs, 0)}
            >
                {t('Play')}
            </button>
            <button
                type="button"
                class="button"
                disabled={none}
                aria-label={t('Shuffle {name}', { name })}
                onClick={() => playSongs(shuffled(), 0)}
            >
                {t('Shuffle')}
            </button>
            <button
                type="button"
                class="button"
                disabled={none}
                aria-label={t('Add to queue: {name}', { name })}
                onClick={() => addToQueue(songs)}
            >
                {t('Add to queue')}
            </button>
            <button
                type="button"
                class="button"
                disabled={none}
                aria-label={t('Add to playlist: {name}', { name })}
                onClick={() =>
                    openAddToPlaylist(
                        name,
                        songs.map((s) => s.id),
                    )
                }
            >
                {t('Add to playlist')}
            </button>
        </>
    );
}

function PlaylistAddIcon() {
    return (
        <svg
            class="icon"
            viewBox="0 0 24 24"
            width="20"
            height="20"
            aria-hidden="true"
            focusable="false"
        >
            <path
                d="M3 6h12M3 12h12M3 18h7M17 14v7M13.5 17.5h7"
                fill="none"
                stroke="currentColor"
                stroke-width="2"
                stroke-linecap="round"
            />
        </svg>
    );
}
