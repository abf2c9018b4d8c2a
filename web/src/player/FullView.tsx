// The now-playing view: the current song over the whole window (above the player bar, whose
// controls stay), for a phone in the hand or a screen across the room. A large cover, the title
// and artists, the lyrics following the song (a click on a line seeks there), what comes next,
// and the song's canvas loop behind it all where one is set. Loaded the first time it opens.
import { useEffect, useRef } from 'preact/hooks';
import { CanvasBackdrop } from '../admin/content/canvas';
import { Artwork } from '../components/Artwork';
import { useTitle } from '../components/ui';
import { LyricsLines } from '../lyrics/LyricsPanel';
import { href, navigate } from '../router';
import type { ArtistRef } from '../types';
import { t } from '../i18n';
import { currentSong, jump, queue, shareCoverPath } from './engine';
import { fullViewOpener } from './PlayerBar';
import { upcoming } from './queue';

// How many of the next entries the view lists.
const UP_NEXT = 5;

function close(): void {
    // Opened from the bar: back to the page it was opened on; from an address: the queue.
    if (fullViewOpener.from !== null) history.back();
    else navigate('#/queue', true);
    fullViewOpener.from = null;
}

function Artists({ song }: { song: { artist?: string | null; artists?: ArtistRef[] } }) {
    const refs = song.artists ?? [];
    if (refs.length === 0) return <>{song.artist ?? ''}</>;
    return (
        <>
            {refs.map((a, i) => (
                <span key={a.id}>
                    {i > 0 ? ', ' : ''}
                    <a href={href('artist', a.id)}>{a.name}</a>
                </span>
            ))}
        </>
    );
}

export function FullView() {
    const song = currentSong.value;
    useTitle(t('Now playing'));
    const heading = useRef<HTMLHeadingElement>(null);
    useEffect(() => {
        heading.current?.focus();
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape' && !e.defaultPrevented) close();
        };
        document.addEventListener('keydown', onKey);
        return () => document.removeEventListener('keydown', onKey);
    }, []);
    const q = queue.value;
    const next = upcoming(q).slice(0, UP_NEXT);
    const shared = song ? shareCoverPath(song) : null;
    return (
        <section class="tw-full" aria-labelledby="tw-full-title">
            <CanvasBackdrop />
            <button type="button" class="button subtle tw-full__close" onClick={close}>
                {t('Close')}
            </button>
            {!song ? (
                <div class="tw-full__body">
                    <h1 id="tw-full-title" ref={heading} tabIndex={-1}>
                        {t('Nothing playing')}
                    </h1>
                </div>
            ) : (
                <div class="tw-full__body">
                    <div class="tw-full__cover">
                        <Artwork
                            artwork={song.artwork_hash}
                            publicSrc={shared ?? undefined}
                            size={640}
                            alt={t('Cover of {album}', { album: song.album ?? song.title })}
                        />
                    </div>
                    <div class="tw-full__info">
                        <h1 id="tw-full-title" ref={heading} tabIndex={-1}>
                            {song.title}
                        </h1>
                        <p class="tw-full__artists">
                            <Artists
                                song={song as { artist?: string | null; artists?: ArtistRef[] }}
                            />
                        </p>
                        {song.album ? (
                            <p class="tw-full__album">
                                {song.album_id ? (
                                    <a href={href('album', song.album_id)}>{song.album}</a>
                                ) : (
                                    song.album
                                )}
                            </p>
                        ) : null}
                        <div class="tw-full__lyrics">
                            <LyricsLines id={song.id} />
                        </div>
                        {next.length > 0 ? (
                            <section class="tw-full__next" aria-labelledby="tw-full-next">
                                <h2 id="tw-full-next">{t('Up next')}</h2>
                                <ol>
                                    {next.map((entry, i) => (
                                        <li key={entry.key}>
                                            <button
                                                type="button"
                                                class="link-button"
                                                aria-label={t('Play {title}', {
                                                    title: entry.song.title,
                                                })}
                                                onClick={() => jump(q.current + 1 + i)}
                                            >
                                                {entry.song.title}
                                            </button>
                                            {entry.song.artist ? (
                                                <span class="hint"> · {entry.song.artist}</span>
                                            ) : null}
                                        </li>
                                    ))}
                                </ol>
                            </section>
                        ) : null}
                    </div>
                </div>
            )}
        </section>
    );
}
