// Search as you type: the box in the top bar writes #/search?q=…; each new query cancels the
// one still running.
import { search } from '../api/catalog';
import { AlbumGrid } from '../components/albums';
import { Artwork } from '../components/Artwork';
import { StarButton } from '../components/favourite';
import { SongList } from '../components/songs';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { href, route } from '../router';
import { t } from '../i18n';

export function SearchPage() {
    const q = (route.value.query.get('q') ?? '').trim();
    useTitle(q ? t('Search: {words}', { words: q }) : t('Search'));
    const loaded = useLoad(
        (signal) =>
            q
                ? search({ q, limit: 20 }, signal)
                : Promise.resolve({ artists: [], albums: [], songs: [] }),
        [q],
    );
    return (
        <section class="page" aria-labelledby="search-title">
            <div class="page-head">
                <h1 id="search-title">
                    {q ? t('Results for “{words}”', { words: q }) : t('Search')}
                </h1>
            </div>
            {!q ? (
                <Empty>{t('Type in the search box to find artists, albums and songs.')}</Empty>
            ) : (
                <Async loaded={loaded}>
                    {(r) =>
                        r.artists.length + r.albums.length + r.songs.length === 0 ? (
                            <Empty>{t('Nothing matches “{words}”.', { words: q })}</Empty>
                        ) : (
                            <>
                                {r.songs.length > 0 && (
                                    <section aria-labelledby="found-songs">
                                        <h2 id="found-songs">{t('Songs')}</h2>
                                        <SongList songs={r.songs} label={t('Songs found')} />
                                    </section>
                                )}
                                {r.albums.length > 0 && (
                                    <section aria-labelledby="found-albums">
                                        <h2 id="found-albums">{t('Albums')}</h2>
                                        <AlbumGrid albums={r.albums} label={t('Albums found')} />
                                    </section>
                                )}
                                {r.artists.length > 0 && (
                                    <section aria-labelledby="found-artists">
                                        <h2 id="found-artists">{t('Artists')}</h2>
                                        <ul class="artist-list">
                                            {r.artists.map((a) => (
                                                <li key={a.id} class="artist-item">
                                                    <a
                                                        href={href('artist', a.id)}
                                                        class="artist-link"
                                                    >
                                                        <Artwork
                                                            artwork={a.artwork_hash}
                                                            size={48}
                                                            class="round"
                                                        />
                                                        <span class="artist-name">{a.name}</span>
                                                    </a>
                                                    <StarButton
                                                        type="artist"
                                                        id={a.id}
                                                        name={a.name}
                                                        starredAt={a.starred_at}
                                                    />
                                                </li>
                                            ))}
                                        </ul>
                                    </section>
                                )}
                            </>
                        )
                    }
                </Async>
            )}
        </section>
    );
}
