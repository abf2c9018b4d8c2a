// One artist: image and biography when enrichment has them, top songs, albums.
import { artistAlbums, artistTopSongs, getAlbum, getArtist } from '../api/catalog';
import { AlbumGrid } from '../components/albums';
import { Artwork } from '../components/Artwork';
import { RatingControl, StarButton } from '../components/favourite';
import { PlayButtons, SongList } from '../components/songs';
import { similarHref } from './Mixes';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { t, tn } from '../i18n';

export function ArtistPage({ id }: { id: string }) {
    const artist = useLoad((signal) => getArtist(id, signal), [id]);
    const top = useLoad(
        async (signal) => {
            const songs = await artistTopSongs(id, { limit: 10 }, signal);
            if (songs.length > 0) return songs;
            // Nothing played yet: the first songs of the artist's first albums stand in.
            const albums = await artistAlbums(id, signal);
            const details = await Promise.all(
                albums.slice(0, 3).map((a) => getAlbum(a.id, signal)),
            );
            return details.flatMap((d) => d.songs).slice(0, 10);
        },
        [id],
    );
    useTitle(artist.data?.name);
    return (
        <Async loaded={artist}>
            {(a) => {
                const image = a.enrichment?.image?.artwork_hash ?? a.artwork_hash;
                const bio = a.enrichment?.bio?.summary ?? a.enrichment?.bio?.full ?? null;
                return (
                    <article class="page artist-page" aria-labelledby="artist-title">
                        <header class="hero">
                            <Artwork
                                artwork={image}
                                size={200}
                                class="hero-cover round"
                                alt={image ? t('Picture of {name}', { name: a.name }) : ''}
                            />
                            <div class="hero-text">
                                <p class="kicker">{t('Artist')}</p>
                                <h1 id="artist-title">{a.name}</h1>
                                <p class="hero-sub">
                                    {tn('{count} album', '{count} albums', a.album_count)}
                                </p>
                                <div class="actions">
                                    {top.data && top.data.length > 0 && (
                                        <PlayButtons
                                            songs={top.data}
                                            name={t('the top songs of {name}', { name: a.name })}
                                        />
                                    )}
                                    <a class="button" href={similarHref(a.id, a.name)}>
                                        {t('Similar songs')}
                                    </a>
                                    <StarButton
                                        type="artist"
                                        id={a.id}
                                        name={a.name}
                                        starredAt={a.starred_at}
                                    />
                                    <RatingControl
                                        type="artist"
                                        id={a.id}
                                        name={a.name}
                                        rating={a.user_rating}
                                    />
                                </div>
                            </div>
                        </header>
                        {bio && (
                            <section class="bio" aria-labelledby="bio-title">
                                <h2 id="bio-title">{t('About')}</h2>
                                {/* Plain text only: the biography is shown as words, never as markup. */}
                                <p>{stripTags(bio)}</p>
                                {a.enrichment?.bio?.source && (
                                    <p class="hint">
                                        {t('From {source}', {
                                            source: a.enrichment.bio.source.provider,
                                        })}
                                    </p>
                                )}
                            </section>
                        )}
                        <section aria-labelledby="top-title">
                            <h2 id="top-title">{t('Top songs')}</h2>
                            <Async loaded={top}>
                                {(songs) =>
                                    songs.length ? (
                                        <SongList songs={songs} label={t('Top songs')} />
                                    ) : (
                                        <Empty>{t('No songs yet.')}</Empty>
                                    )
                                }
                            </Async>
                        </section>
                        <section aria-labelledby="artist-albums-title">
                            <h2 id="artist-albums-title">{t('Albums')}</h2>
                            {a.albums.length ? (
                                <AlbumGrid
                                    albums={a.albums}
                                    label={t('Albums of {name}', { name: a.name })}
                                />
                            ) : (
                                <Empty>{t('No albums.')}</Empty>
                            )}
                        </section>
                        {a.appears_on && a.appears_on.length > 0 && (
                            <section aria-labelledby="appears-title">
                                <h2 id="appears-title">{t('Appears on')}</h2>
                                <AlbumGrid
                                    albums={a.appears_on}
                                    label={t('Albums {name} appears on', { name: a.name })}
                                />
                            </section>
                        )}
                    </article>
                );
            }}
        </Async>
    );
}

function stripTags(text: string): string {
    const doc = new DOMParser().parseFromString(text, 'text/html');
    return (doc.body.textContent ?? '').trim();
}
