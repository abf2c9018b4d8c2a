// What the person starred: songs, albums and artists.
import { getArtist, listAlbums, listSongs } from '../api/catalog';
import { listFavourites } from '../api/user-data';
import { AlbumGrid } from '../components/albums';
import { Artwork } from '../components/Artwork';
import { StarButton } from '../components/favourite';
import { PlayButtons, SongList } from '../components/songs';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { href } from '../router';
import { t } from '../i18n';

const shownArtists = 60;

export function FavouritesPage() {
    useTitle(t('Favourites'));
    const songs = useLoad((signal) => listSongs({ sort: 'starred', limit: 500 }, signal), []);
    const albums = useLoad((signal) => listAlbums({ sort: 'starred', limit: 500 }, signal), []);
    const artists = useLoad(async (signal) => {
        const stars = await listFavourites(signal);
        const ids = stars
            .filter((s) => s.entity_type === 'artist')
            .slice(0, shownArtists)
            .map((s) => s.entity_id);
        return Promise.all(ids.map((id) => getArtist(id, signal)));
    }, []);
    return (
        <section class="page" aria-labelledby="favourites-title">
            <div class="page-head">
                <h1 id="favourites-title">{t('Favourites')}</h1>
            </div>
            <section aria-labelledby="fav-songs">
                <div class="section-head">
                    <h2 id="fav-songs">{t('Songs')}</h2>
                    {songs.data && songs.data.length > 0 && (
                        <div class="actions">
                            <PlayButtons songs={songs.data} name={t('the starred songs')} />
                        </div>
                    )}
                </div>
                <Async loaded={songs}>
                    {(list) =>
                        list.length ? (
                            <SongList songs={list} label={t('Starred songs')} />
                        ) : (
                            <Empty>{t('No starred songs yet.')}</Empty>
                        )
                    }
                </Async>
            </section>
            <section aria-labelledby="fav-albums">
                <h2 id="fav-albums">{t('Albums')}</h2>
                <Async loaded={albums}>
                    {(list) =>
                        list.length ? (
                            <AlbumGrid albums={list} label={t('Starred albums')} />
                        ) : (
                            <Empty>{t('No starred albums yet.')}</Empty>
                        )
                    }
                </Async>
            </section>
            <section aria-labelledby="fav-artists">
                <h2 id="fav-artists">{t('Artists')}</h2>
                <Async loaded={artists}>
                    {(list) =>
                        list.length ? (
                            <ul class="artist-list">
                                {list.map((a) => (
                                    <li key={a.id} class="artist-item">
                                        <a href={href('artist', a.id)} class="artist-link">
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
                        ) : (
                            <Empty>{t('No starred artists yet.')}</Empty>
                        )
                    }
                </Async>
            </section>
        </section>
    );
}
