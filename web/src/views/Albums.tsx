// The album grid in every ordering the album list offers; the ordering lives in the address.
import { useEffect } from 'preact/hooks';
import { listAlbums, listGenres } from '../api/catalog';
import { listLibraries } from '../api/libraries';
import { AlbumGrid } from '../components/albums';
import { MoreTrigger, usePaged } from '../components/paged';
import { Empty, useLoad, useTitle } from '../components/ui';
import { orderingLabel } from '../format';
import { t } from '../i18n';
import { navigate, route } from '../router';
import { albumOrderings, type Album, type AlbumOrdering } from '../types';

export function listParams(): { sort: string; genre: string; from: string; to: string } {
    const q = route.value.query;
    return {
        sort: q.get('sort') ?? '',
        genre: q.get('genre') ?? '',
        from: q.get('from') ?? '',
        to: q.get('to') ?? '',
    };
}

/** A year of the hash's query as the lists ask for it: a whole number, or nothing. */
export function yearParam(text: string): number | undefined {
    const year = Number(text);
    return text.trim() !== '' && Number.isInteger(year) ? year : undefined;
}

/** The ordering controls of the album and song lists, kept in the hash's query. */
export function OrderingControls({
    orderings,
    base,
    fallback,
}: {
    orderings: readonly string[];
    base: string;
    fallback: string;
}) {
    const p = listParams();
    const sort = p.sort || fallback;
    const set = (changes: Partial<typeof p>) => {
        const next = { ...p, sort, ...changes };
        const search = new URLSearchParams();
        search.set('sort', next.sort);
        if (next.sort === 'byGenre' && next.genre) search.set('genre', next.genre);
        if (next.sort === 'byYear' && next.from) search.set('from', next.from);
        if (next.sort === 'byYear' && next.to) search.set('to', next.to);
        navigate(`#/${base}?${search.toString()}`, true);
    };
    const genres = useLoad(
        (signal) => (sort === 'byGenre' ? listGenres(signal) : Promise.resolve([])),
        [sort],
    );
    // Ordering by genre lists one genre: the first is chosen until the person picks another.
    useEffect(() => {
        const first = genres.data?.[0]?.name;
        if (sort === 'byGenre' && !p.genre && first) set({ genre: first });
    }, [sort, p.genre, genres.data]);
    return (
        <div class="controls">
            <label>
                <span>{t('Order')}</span>
                <select
                    value={sort}
                    onChange={(e) => set({ sort: (e.target as HTMLSelectElement).value })}
                >
                    {orderings.map((o) => (
                        <option key={o} value={o}>
                            {orderingLabel(o)}
                        </option>
                    ))}
                </select>
            </label>
            {sort === 'byGenre' && (
                <label>
                    <span>{t('Genre')}</span>
                    <select
                        value={p.genre}
                        onChange={(e) => set({ genre: (e.target as HTMLSelectElement).value })}
                    >
                        {!p.genre && <option value="">{t('Choose a genre')}</option>}
                        {(genres.data ?? []).map((g) => (
                            <option key={g.name} value={g.name}>
                                {g.name}
                            </option>
                        ))}
                    </select>
                </label>
            )}
            {sort === 'byYear' && (
                <>
                    <label>
                        <span>{t('From year')}</span>
                        <input
                            type="number"
                            inputMode="numeric"
                            class="year"
                            value={p.from}
                            onChange={(e) => set({ from: (e.target as HTMLInputElement).value })}
                        />
                    </label>
                    <label>
                        <span>{t('To year')}</span>
                        <input
                            type="number"
                            inputMode="numeric"
                            class="year"
                            value={p.to}
                            onChange={(e) => set({ to: (e.target as HTMLInputElement).value })}
                        />
                    </label>
                </>
            )}
        </div>
    );
}

export function AlbumsPage() {
    useTitle(t('Albums'));
    const p = listParams();
    const sort = (p.sort || 'alphabeticalByName') as AlbumOrdering;
    const paged = usePaged<Album>(
        (offset, limit, signal) =>
            // A random ordering is a fresh draw on every request: one page of it, not pages of it.
            (sort === 'random' && offset > 0) || (sort === 'byGenre' && !p.genre)
                ? Promise.resolve([])
                : listAlbums(
                      {
                          sort,
                          offset,
                          limit,
                          genre: sort === 'byGenre' ? p.genre : undefined,
                          from_year: sort === 'byYear' ? yearParam(p.from) : undefined,
                          to_year: sort === 'byYear' ? yearParam(p.to) : undefined,
                      },
                      signal,
                  ),
        [sort, p.genre, p.from, p.to],
        120,
    );
    return (
        <section class="page" aria-labelledby="albums-title">
            <div class="page-head">
                <h1 id="albums-title">{t('Albums')}</h1>
                <OrderingControls
                    orderings={albumOrderings}
                    base="albums"
                    fallback="alphabeticalByName"
                />
            </div>
            {paged.done && paged.items.length === 0 ? (
                <Empty>
                    {sort === 'starred'
                        ? t('No starred albums yet.')
                        : sort === 'byGenre' && !p.genre
                          ? t('Choose a genre.')
                          : t('No albums here yet.')}
                    {sort !== 'starred' && sort !== 'byGenre' && <NoLibraryNote />}
                </Empty>
            ) : (
                <AlbumGrid albums={paged.items} label={t('Albums')} />
            )}
            <MoreTrigger paged={paged} label={t('Show more albums')} />
        </section>
    );
}

/** Why an empty catalogue is empty, when it is because the account is in no library. */
function NoLibraryNote() {
    const libraries = useLoad((signal) => listLibraries(signal), []);
    if (!libraries.data || libraries.data.length > 0) return null;
    return (
        <>
            {' '}
            {t(
                'Your account is not a member of any library yet: an administrator adds it to one, and that library’s music shows here.',
            )}
        </>
    );
}
