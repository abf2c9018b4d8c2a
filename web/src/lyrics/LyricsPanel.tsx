// The lyrics of the playing track: synced lines lit and kept in view as the track plays, a click
// on a line seeks there; plain lyrics as text; the sheet saved as a file when the server has one
// (its own, an upload, or one it fetched from a lyrics provider).
import { useEffect, useRef, useState } from 'preact/hooks';
import { isAbort } from '../api';
import { trackLyrics, trackLyricsFile } from '../api/media';
import { ErrorNote, Loading, notifyError, useTitle } from '../components/ui';
import { t } from '../i18n';
import { currentSong } from '../player';
import { position, seek } from '../player/engine';
import { similarHref } from '../views/Mixes';
import { activeLine, chooseSheet, type Sheet } from './sync';

export function LyricsPage() {
    useTitle(t('Lyrics'));
    const song = currentSong.value;
    return (
        <section class="page lyrics-page" aria-labelledby="lyrics-title">
            <h1 id="lyrics-title">{t('Lyrics')}</h1>
            {song ? (
                <LyricsOf id={song.id} title={song.title} />
            ) : (
                <p class="empty">{t('Nothing is playing. Start a song to see its lyrics here.')}</p>
            )}
        </section>
    );
}

// The lyrics sheets of a track, read again when the track changes.
function useSheets(id: string) {
    const [sheets, setSheets] = useState<Sheet[] | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    const [attempt, setAttempt] = useState(0);
    useEffect(() => {
        const controller = new AbortController();
        setSheets(null);
        setError(undefined);
        trackLyrics(id, controller.signal).then(
            (answer) => setSheets(answer.structuredLyrics),
            (e) => {
                if (!isAbort(e) && !controller.signal.aborted) setError(e);
            },
        );
        return () => controller.abort();
    }, [id, attempt]);
    return { sheets, error, retry: () => setAttempt((n) => n + 1) };
}

/** Only the lines, following the song (the now-playing view's column); nothing when none. */
export function LyricsLines({ id }: { id: string }) {
    const { sheets } = useSheets(id);
    const sheet = sheets ? chooseSheet(sheets) : null;
    if (!sheet) return null;
    return sheet.synced ? <SyncedLines sheet={sheet} /> : <PlainLines sheet={sheet} />;
}

function LyricsOf({ id, title }: { id: string; title: string }) {
    const { sheets, error, retry } = useSheets(id);
    if (error !== undefined) return <ErrorNote error={error} retry={retry} />;
    if (!sheets) return <Loading label={t('Reading the lyrics…')} />;
    const sheet = chooseSheet(sheets);
    if (!sheet) return <p class="empty">{t('No lyrics are known for “{title}”.', { title })}</p>;
    return (
        <>
            <p class="lyrics-head">
                <span>
                    {sheet.displayArtist
                        ? t('“{title}” by {artist}', {
                              title: sheet.displayTitle || title,
                              artist: sheet.displayArtist,
                          })
                        : t('“{title}”', { title: sheet.displayTitle || title })}
                </span>
                <span class="actions">
                    <a class="button subtle" href={similarHref(id, t('“{title}”', { title }))}>
                        {t('Similar songs')}
                    </a>
                    <button
                        type="button"
                        class="button subtle"
                        onClick={() => void saveFile(id, title)}
                    >
                        {t('Save the lyrics file')}
                    </button>
                </span>
            </p>
            {sheet.synced ? <SyncedLines sheet={sheet} /> : <PlainLines sheet={sheet} />}
        </>
    );
}

async function saveFile(id: string, title: string): Promise<void> {
    try {
        const response = await trackLyricsFile(id);
        const disposition = response.headers.get('content-disposition') ?? '';
        const named = /filename="?([^";]+)"?/.exec(disposition)?.[1];
        const link = document.createElement('a');
        link.href = URL.createObjectURL(await response.blob());
        link.download = named ?? title + '.lrc';
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
    } catch (e) {
        notifyError(e);
    }
}

function PlainLines({ sheet }: { sheet: Sheet }) {
    return (
        <div
            class="lyrics plain"
            lang={sheet.lang && sheet.lang !== 'xxx' ? sheet.lang : undefined}
        >
            {sheet.line.map((l, i) => (
                <p key={i}>{l.value || '\u00a0'}</p>
            ))}
        </div>
    );
}

function SyncedLines({ sheet }: { sheet: Sheet }) {
    const current = activeLine(sheet.line, position.value * 1000);
    const holder = useRef<HTMLOListElement>(null);
    const lastScrolled = useRef(-2);
    useEffect(() => {
        if (current === lastScrolled.current) return;
        lastScrolled.current = current;
        const el = holder.current?.children[Math.max(0, current)] as HTMLElement | undefined;
        const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
        el?.scrollIntoView({ block: 'center', behavior: reduced ? 'auto' : 'smooth' });
    }, [current]);
    return (
        <ol
            ref={holder}
            class="lyrics synced"
            aria-label={t('Synced lyrics')}
            lang={sheet.lang && sheet.lang !== 'xxx' ? sheet.lang : undefined}
        >
            {sheet.line.map((l, i) => (
                <li
                    key={i}
                    class={i === current ? 'current' : i < current ? 'past' : undefined}
                    aria-current={i === current ? 'true' : undefined}
                >
                    <button
                        type="button"
                        class="lyric-line"
                        onClick={() => seek((l.start ?? 0) / 1000)}
                    >
                        {l.value || '♪'}
                    </button>
                </li>
            ))}
        </ol>
    );
}
