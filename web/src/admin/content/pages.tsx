// The content pages, loaded on the first visit to #/content: corrections (a track found by
// search, then its detail), artist images, quality, attention and credits, and shares.
import { useState } from 'preact/hooks';
import { search } from '../../api/catalog';
import { Async, Empty, useLoad, useTitle } from '../../components/ui';
import { t } from '../../i18n';
import { href } from '../../router';
import { managedLibraries } from './access';
import { ArtistImagesPage } from './artist';
import { AttentionPage } from './attention';
import { useLibraries } from './common';
import { QualityPage, QualityTrackPage } from './quality';
import { SharesPage } from './shares';
import { TrackPage } from './track';

export function ContentPage({ params }: { params: string[] }) {
    const [page, id] = params;
    switch (page) {
        case 'track':
            return <TrackPage id={id ?? ''} />;
        case 'artist':
            return <ArtistImagesPage id={id ?? ''} />;
        case 'quality':
            return <QualityPage libraryId={id} />;
        case 'quality-track':
            return <QualityTrackPage id={id ?? ''} />;
        case 'attention':
            return <AttentionPage libraryId={id} />;
        case 'shares':
            return <SharesPage />;
        default:
            return <CorrectionsIndex />;
    }
}

function CorrectionsIndex() {
    useTitle(t('Corrections'));
    const libraries = useLibraries();
    const [text, setText] = useState('');
    const [q, setQ] = useState('');
    const found = useLoad(
        (signal) => (q ? search({ q, limit: 30 }, signal) : Promise.resolve(null)),
        [q],
    );
    const managed = new Set(managedLibraries(libraries.data ?? []).map((l) => l.id));
    return (
        <section class="page adm-c" aria-labelledby="adm-c-index-title">
            <div class="page-head">
                <h1 id="adm-c-index-title">{t('Corrections')}</h1>
            </div>
            <p class="hint">
                {t(
                    'Find a track to correct its tags, its lyrics, its canvas or its artist’s images.',
                )}
            </p>
            <form
                class="controls"
                role="search"
                aria-label={t('Find a track')}
                onSubmit={(e) => {
                    e.preventDefault();
                    setQ(text.trim());
                }}
            >
                <label>
                    <span>{t('Track, artist or album')}</span>
                    <input
                        type="search"
                        value={text}
                        onInput={(e) => setText((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button">
                    {t('Find')}
                </button>
            </form>
            {q && (
                <Async loaded={found}>
                    {(result) => {
                        const songs = (result?.songs ?? []).filter((s) =>
                            managed.has(s.library_id),
                        );
                        const artists = (result?.artists ?? []).filter((a) =>
                            managed.has(a.library_id),
                        );
                        if (songs.length === 0 && artists.length === 0)
                            return (
                                <Empty>{t('Nothing you can correct matches “{q}”.', { q })}</Empty>
                            );
                        return (
                            <>
                                {songs.length > 0 && (
                                    <ul class="adm-c-list" aria-label={t('Tracks')}>
                                        {songs.map((s) => (
                                            <li key={s.id}>
                                                <a href={href('content', 'track', s.id)}>
                                                    {s.title}
                                                </a>
                                                <span class="hint">
                                                    {[s.artist, s.album]
                                                        .filter((x) => x)
                                                        .join(' · ')}
                                                </span>
                                            </li>
                                        ))}
                                    </ul>
                                )}
                                {artists.length > 0 && (
                                    <ul class="adm-c-list" aria-label={t('Artists')}>
                                        {artists.map((a) => (
                                            <li key={a.id}>
                                                <a href={href('content', 'artist', a.id)}>
                                                    {t('Images of {name}', { name: a.name })}
                                                </a>
                                            </li>
                                        ))}
                                    </ul>
                                )}
                            </>
                        );
                    }}
                </Async>
            )}
            <ul class="adm-c-links" aria-label={t('More')}>
                <li>
                    <a href={href('content', 'quality')}>{t('Quality')}</a>
                </li>
                <li>
                    <a href={href('content', 'attention')}>{t('Attention and credits')}</a>
                </li>
                <li>
                    <a href={href('content', 'shares')}>{t('My shares')}</a>
                </li>
            </ul>
        </section>
    );
}
