// Genres, and one genre's albums and songs.
import { listAlbums, listGenres, songsByGenre } from '../api/catalog';
import { AlbumGrid } from '../components/albums';
import { MoreTrigger, usePaged } from '../components/paged';
import { PlayButtons, SongList } from '../components/songs';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { t, tn } from '../i18n';
import { href } from '../router';
import type { Album, Song } from '../types';

export function GenresPage() {
    useTitle(t('Genres'));
    const loaded = useLoad((signal) => listGenres(signal), []);
    return (
        <section class="page" aria-labelledby="genres-title">
            <div class="page-head">
                <h1 id="genres-title">{t('Genres')}</h1>
            </div>
            <Async loaded={loaded}>
                {(genres) =>
                    genres.length === 0 ? (
                        <Empty>{t('No genres yet.')}</Empty>
                    ) : (
                        <ul class="genre-list">
                            {genres.map((g) => (
                                <li key={g.name}>
                                    <a href={href('genre', g.name)} class="genre-card">
                                        <span class="genre-name">{g.name}</span>
                                        <span class="hint">
                                            {tn('{count} album', '{count} albums', g.album_count)} ·{' '}
                                            {tn('{count} song', '{count} songs', g.song_count)}
                                        </span>
                                    </a>
                                </li>
                            ))}
                        </ul>
                    )
                }
            </Async>
        </section>
    );
}

export function GenrePage({ name }: { name: string }) {
    useTitle(name);
    const albums = usePaged<Album>(
        (offset, limit, signal) =>
            listAlbums({ sort: 'byGenre', genre: name, offset, limit }, signal),
        [name],
        60,
    );
    const songs = usePaged<Song>(
        (offset, limit, signal) => songsByGenre({ genre: name, offset, limit }, signal),
        [name],
        100,
    );
    return (
        <article class="page" aria-labelledby="genre-title">
            <div class="page-head">
                <div>
                    <p class="kicker">{t('Genre')}</p>
                    <h1 id="genre-title">{name}</h1>
                </div>
                <div class="actions">
                    <PlayButtons songs={songs.items} name={t('the songs of {name}', { name })} />
                </div>
            </div>
            <section aria-labelledby="genre-albums">
                <h2 id="genre-albums">{t('Albums')}</h2>
                {albums.done && albums.items.length === 0 ? (
                    <Empty>{t('No albums.')}</Empty>
                ) : (
                    <AlbumGrid albums={albums.items} label={t('Albums of {name}', { name })} />
                )}
                {!albums.done && albums.error === undefined && !albums.loading && (
                    <button type="button" class="button subtle" onClick={albums.more}>
                        {t('Show more albums')}
                    </button>
                )}
                {albums.error !== undefined && <MoreTrigger paged={albums} />}
            </section>
            <section aria-labelledby="genre-songs">
                <h2 id="genre-songs">{t('Songs')}</h2>
                {songs.done && songs.items.length === 0 ? (
                    <Empty>{t('No songs.')}</Empty>
                ) : (
                    <SongList songs={songs.items} label={t('Songs of {name}', { name })} />
                )}
                <MoreTrigger paged={songs} label={t('Show more songs')} />
            </section>
        </article>
    );
}
