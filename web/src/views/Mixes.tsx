// Discovery: today's mixes (each a page of its own), random songs by genre and years, and the
// songs similar to a song, an album or an artist.
import { useState } from 'preact/hooks';
import { listGenres, randomSongs } from '../api/catalog';
import { getMix, listMixes, similarSongs } from '../api/discovery';
import { yearParam } from './Albums';
import { Artwork } from '../components/Artwork';
import { PlayButtons, SongList } from '../components/songs';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { t, tn } from '../i18n';
import { href } from '../router';
import type { MixSummary } from './listening';

function kindName(kind: string): string | undefined {
    switch (kind) {
        case 'most_played':
            return t('Most played');
        case 'never_played':
            return t('Never played');
        case 'forgotten_favourites':
            return t('Forgotten favourites');
        case 'recently_added':
            return t('Recently added');
        default:
            return undefined;
    }
}

export function mixName(mix: MixSummary): string {
    if (mix.kind === 'genre' && mix.genre) return t('{genre} mix', { genre: mix.genre });
    // The decade is written as it is ("1990"), not as a number with a group separator.
    if (mix.kind === 'decade' && mix.decade != null)
        return t('The {decade}s', { decade: String(mix.decade) });
    return kindName(mix.kind) ?? mix.id;
}

export function MixesPage() {
    useTitle(t('Discover'));
    const loaded = useLoad(
        (signal) => listMixes({ utc_offset_minutes: -new Date().getTimezoneOffset() }, signal),
        [],
    );
    return (
        <section class="page" aria-labelledby="mixes-title">
            <div class="page-head">
                <h1 id="mixes-title">{t('Discover')}</h1>
            </div>
            <h2 class="section-title">{t("Today's mixes")}</h2>
            <Async loaded={loaded}>
                {(mixes) =>
                    mixes.length === 0 ? (
                        <Empty>{t('No mixes today: they fill as the library is played.')}</Empty>
                    ) : (
                        <ul class="album-grid mix-grid" aria-label={t('Mixes')}>
                            {mixes.map((m) => (
                                <li key={m.id} class="album-tile">
                                    <a class="album-link" href={href('mix', m.id)}>
                                        <Artwork
                                            artwork={m.artwork_hashes[0] ?? null}
                                            size={300}
                                            alt=""
                                            class="album-cover"
                                        />
                                        <span class="album-title">{mixName(m)}</span>
                                        <span class="album-meta">
                                            {tn('{count} song', '{count} songs', m.track_count)}
                                        </span>
                                    </a>
                                </li>
                            ))}
                        </ul>
                    )
                }
            </Async>
            <RandomByGenre />
        </section>
    );
}

function RandomByGenre() {
    const genres = useLoad((signal) => listGenres(signal), []);
    const [genre, setGenre] = useState('');
    const [from, setFrom] = useState('');
    const [to, setTo] = useState('');
    const [draw, setDraw] = useState(0);
    const songs = useLoad(
        (signal) =>
            randomSongs(
                { limit: 30, genre, from_year: yearParam(from), to_year: yearParam(to) },
                signal,
            ),
        [genre, from, to, draw],
    );
    return (
        <>
            <h2 class="section-title" id="random-filter-title">
                {t('Random songs')}
            </h2>
            <form
                class="inline-form"
                aria-labelledby="random-filter-title"
                onSubmit={(e) => (e.preventDefault(), setDraw((n) => n + 1))}
            >
                <label class="field">
                    <span>{t('Genre')}</span>
                    <select
                        value={genre}
                        onChange={(e) => setGenre((e.target as HTMLSelectElement).value)}
                    >
                        <option value="">{t('Any genre')}</option>
                        {(genres.data ?? []).map((g) => (
                            <option key={g.name} value={g.name}>
                                {g.name}
                            </option>
                        ))}
                    </select>
                </label>
                <label class="field">
                    <span>{t('From year')}</span>
                    <input
                        type="number"
                        min={0}
                        max={9999}
                        value={from}
                        onChange={(e) => setFrom((e.target as HTMLInputElement).value)}
                    />
                </label>
                <label class="field">
                    <span>{t('To year')}</span>
                    <input
                        type="number"
                        min={0}
                        max={9999}
                        value={to}
                        onChange={(e) => setTo((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button">
                    {t('Draw again')}
                </button>
            </form>
            <div class="actions">
                <PlayButtons songs={songs.data ?? []} name={t('the random songs')} />
            </div>
            <Async loaded={songs}>
                {(list) =>
                    list.length ? (
                        <SongList songs={list} label={t('Random songs')} />
                    ) : (
                        <Empty>{t('No song fits these.')}</Empty>
                    )
                }
            </Async>
        </>
    );
}

export function MixPage({ id }: { id: string }) {
    const loaded = useLoad((signal) => getMix(id, signal), [id]);
    useTitle(loaded.data ? mixName(loaded.data) : t('Mix'));
    return (
        <Async loaded={loaded}>
            {(mix) => (
                <section class="page" aria-labelledby="mix-title">
                    <div class="page-head">
                        <div>
                            <p class="kicker">{t("Today's mix")}</p>
                            <h1 id="mix-title">{mixName(mix)}</h1>
                            <p class="hint">
                                {tn('{count} song', '{count} songs', mix.songs.length)}
                            </p>
                        </div>
                        <div class="actions">
                            <PlayButtons songs={mix.songs} name={mixName(mix)} />
                        </div>
                    </div>
                    <SongList
                        songs={mix.songs}
                        label={t('Songs of {name}', { name: mixName(mix) })}
                    />
                </section>
            )}
        </Async>
    );
}

/** Songs like a song, an album or an artist (`of` names it for the heading). */
export function SimilarPage({ id, of }: { id: string; of: string }) {
    const title = of ? t('Similar to {name}', { name: of }) : t('Similar songs');
    useTitle(title);
    const loaded = useLoad((signal) => similarSongs(id, { limit: 50 }, signal), [id]);
    return (
        <section class="page" aria-labelledby="similar-title">
            <div class="page-head">
                <h1 id="similar-title">{title}</h1>
                <div class="actions">
                    <PlayButtons songs={loaded.data ?? []} name={t('the similar songs')} />
                </div>
            </div>
            <Async loaded={loaded}>
                {(songs) =>
                    songs.length ? (
                        <SongList songs={songs} label={t('Similar songs')} />
                    ) : (
                        <Empty>{t('No similar songs found.')}</Empty>
                    )
                }
            </Async>
        </section>
    );
}

/** The address of the similar-songs page of a song, album or artist. */
export function similarHref(id: string, name: string): string {
    return href('similar', id) + '?of=' + encodeURIComponent(name);
}
