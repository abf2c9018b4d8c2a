// Every artist, alphabetically, with a letter index to jump through the list.
import { useEffect, useState } from 'preact/hooks';
import { isAbort } from '../api';
import { listArtists } from '../api/catalog';
import { Artwork } from '../components/Artwork';
import { StarButton } from '../components/favourite';
import { Empty, ErrorNote, Loading, useTitle } from '../components/ui';
import { t, tn } from '../i18n';
import { href } from '../router';
import type { ArtistSummary } from '../types';
import { letterOf } from './artist-letters';

const pageSize = 500;

export function ArtistsPage() {
    useTitle(t('Artists'));
    const [artists, setArtists] = useState<ArtistSummary[]>([]);
    const [done, setDone] = useState(false);
    const [error, setError] = useState<unknown>(undefined);
    const [attempt, setAttempt] = useState(0);

    useEffect(() => {
        const controller = new AbortController();
        setArtists([]);
        setDone(false);
        setError(undefined);
        (async () => {
            // The index needs every name: read the pages one after another, showing each as it comes.
            for (let offset = 0; ; offset += pageSize) {
                const page = await listArtists({ offset, limit: pageSize }, controller.signal);
                setArtists((old) => old.concat(page));
                if (page.length < pageSize) break;
            }
            setDone(true);
        })().catch((e) => {
            if (!isAbort(e)) setError(e);
        });
        return () => controller.abort();
    }, [attempt]);

    const groups = new Map<string, ArtistSummary[]>();
    for (const a of artists) {
        const letter = letterOf(a.sort_name || a.name);
        if (!groups.has(letter)) groups.set(letter, []);
        groups.get(letter)!.push(a);
    }
    const letters = [...groups.keys()].sort((a, b) =>
        a === '#' ? 1 : b === '#' ? -1 : a.localeCompare(b),
    );

    return (
        <section class="page" aria-labelledby="artists-title">
            <div class="page-head">
                <h1 id="artists-title">{t('Artists')}</h1>
            </div>
            {letters.length > 0 && (
                <nav class="letter-index" aria-label={t('Artists by letter')}>
                    {letters.map((l) => (
                        <button
                            key={l}
                            type="button"
                            class="letter"
                            aria-label={
                                l === '#'
                                    ? t('Other artists')
                                    : t('Artists starting with {letter}', { letter: l })
                            }
                            onClick={() => {
                                const target = document.getElementById(
                                    'letter-' + (l === '#' ? 'other' : l),
                                );
                                target?.scrollIntoView({ block: 'start' });
                                target?.focus();
                            }}
                        >
                            {l}
                        </button>
                    ))}
                </nav>
            )}
            {error !== undefined && (
                <ErrorNote error={error} retry={() => setAttempt((n) => n + 1)} />
            )}
            {done && artists.length === 0 && <Empty>{t('No artists here yet.')}</Empty>}
            {letters.map((l) => (
                <section
                    key={l}
                    class="letter-group"
                    aria-labelledby={'letter-' + (l === '#' ? 'other' : l)}
                >
                    <h2
                        id={'letter-' + (l === '#' ? 'other' : l)}
                        tabIndex={-1}
                        class="letter-title"
                    >
                        {l}
                    </h2>
                    <ul class="artist-list">
                        {groups.get(l)!.map((a) => (
                            <li key={a.id} class="artist-item">
                                <a href={href('artist', a.id)} class="artist-link">
                                    <Artwork artwork={a.artwork_hash} size={48} class="round" />
                                    <span>
                                        <span class="artist-name">{a.name}</span>
                                        <span class="hint">
                                            {tn('{count} album', '{count} albums', a.album_count)}
                                        </span>
                                    </span>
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
            ))}
            {!done && error === undefined && <Loading />}
        </section>
    );
}
