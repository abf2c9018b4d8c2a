// One album: cover, its facts, play / shuffle / add to queue, star, rating, share, and its
// tracks by disc with their numbers and durations.
import { getAlbum } from '../api/catalog';
import { Artwork } from '../components/Artwork';
import { RatingControl, StarButton } from '../components/favourite';
import { ShareIcon } from '../components/icons';
import { openShare } from '../components/Share';
import { PlayButtons, SongList } from '../components/songs';
import { similarHref } from './Mixes';
import { Async, useLoad, useTitle } from '../components/ui';
import { longDuration } from '../format';
import { t, tn } from '../i18n';
import { href } from '../router';
import type { AlbumDetail, Song } from '../types';

export function AlbumPage({ id }: { id: string }) {
    const loaded = useLoad((signal) => getAlbum(id, signal), [id]);
    useTitle(loaded.data?.title);
    return <Async loaded={loaded}>{(album) => <AlbumView album={album} />}</Async>;
}

function AlbumView({ album }: { album: AlbumDetail }) {
    const songs = album.songs;
    const discs = new Map<number, Song[]>();
    for (const song of songs) {
        const disc = song.disc ?? 1;
        if (!discs.has(disc)) discs.set(disc, []);
        discs.get(disc)!.push(song);
    }
    const total = songs.reduce((sum, s) => sum + s.duration_ms, 0) || album.duration_ms;
    const discTitle = (disc: number) => album.disc_titles.find((d) => d.disc === disc)?.title;
    return (
        <article class="page album-page" aria-labelledby="album-title">
            <header class="hero">
                <Artwork
                    artwork={album.artwork_hash}
                    size={240}
                    class="hero-cover"
                    alt={t('Cover of {title}', { title: album.title })}
                />
                <div class="hero-text">
                    <p class="kicker">{t('Album')}</p>
                    <h1 id="album-title">{album.title}</h1>
                    <p class="hero-sub">
                        {album.artist_id ? (
                            <a href={href('artist', album.artist_id)}>{album.artist}</a>
                        ) : (
                            (album.artist ?? t('Various artists'))
                        )}
                        {album.year ? ` · ${album.year}` : ''}
                        {` · ${tn('{count} track', '{count} tracks', songs.length)} · ${longDuration(total)}`}
                    </p>
                    {album.genres.length > 0 && (
                        <p class="tags">
                            {album.genres.map((g) => (
                                <a key={g} class="tag" href={href('genre', g)}>
                                    {g}
                                </a>
                            ))}
                        </p>
                    )}
                    <div class="actions">
                        <PlayButtons songs={songs} name={album.title} />
                        <a class="button" href={similarHref(album.id, album.title)}>
                            {t('Similar songs')}
                        </a>
                        <button
                            type="button"
                            class="button"
                            aria-label={t('Share {title}', { title: album.title })}
                            onClick={() =>
                                openShare(
                                    t('the album “{title}”', { title: album.title }),
                                    songs.map((s) => s.id),
                                    album.title,
                                )
                            }
                        >
                            <ShareIcon /> <span>{t('Share')}</span>
                        </button>
                        <StarButton
                            type="album"
                            id={album.id}
                            name={album.title}
                            starredAt={album.starred_at}
                        />
                        <RatingControl
                            type="album"
                            id={album.id}
                            name={album.title}
                            rating={album.user_rating}
                        />
                    </div>
                </div>
            </header>
            {[...discs.entries()]
                .sort((a, b) => a[0] - b[0])
                .map(([disc, list]) => (
                    <section
                        key={disc}
                        class="disc"
                        aria-label={discs.size > 1 ? t('Disc {disc}', { disc }) : t('Tracks')}
                    >
                        {discs.size > 1 && (
                            <h2 class="disc-title">
                                {discTitle(disc)
                                    ? t('Disc {disc}: {title}', { disc, title: discTitle(disc)! })
                                    : t('Disc {disc}', { disc })}
                            </h2>
                        )}
                        <SongList
                            songs={list}
                            label={discs.size > 1 ? t('Disc {disc}', { disc }) : t('Tracks')}
                            showAlbum={false}
                            numbered
                            playFrom={songs}
                        />
                    </section>
                ))}
        </article>
    );
}
