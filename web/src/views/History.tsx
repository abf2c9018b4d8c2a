// The account's plays, newest first, fifty more at a time; each play shows its track, read once
// per track however often it was played.
import { useEffect, useState } from 'preact/hooks';
import { isAbort } from '../api';
import { getTrack } from '../api/catalog';
import { listHistory } from '../api/user-data';
import { ErrorNote, Empty, Loading, useTitle } from '../components/ui';
import { SongRow } from '../components/songs';
import type { Song } from '../types';
import { dateTime, type HistoryItem } from './listening';
import { t } from '../i18n';

const pageSize = 50;
const songCache = new Map<string, Promise<Song | null>>();

function songOf(id: string): Promise<Song | null> {
    let found = songCache.get(id);
    if (!found) {
        // A track since removed (or out of reach) stays in the history without its details.
        found = getTrack(id).catch(() => null);
        songCache.set(id, found);
        if (songCache.size > 2000) songCache.delete(songCache.keys().next().value!);
    }
    return found;
}

/** Reads `ids` with at most `width` requests at a time. */
async function songsOf(ids: string[], width = 6): Promise<Map<string, Song | null>> {
    const out = new Map<string, Song | null>();
    const unique = [...new Set(ids)];
    let next = 0;
    await Promise.all(
        Array.from({ length: Math.min(width, unique.length) }, async () => {
            while (next < unique.length) {
                const id = unique[next++]!;
                out.set(id, await songOf(id));
            }
        }),
    );
    return out;
}

export function HistoryPage() {
    useTitle(t('History'));
    const [limit, setLimit] = useState(pageSize);
    const [state, setState] = useState<{
        items: HistoryItem[];
        songs: Map<string, Song | null>;
    } | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    const [attempt, setAttempt] = useState(0);
    const [busy, setBusy] = useState(false);
    useEffect(() => {
        const controller = new AbortController();
        setBusy(true);
        setError(undefined);
        (async () => {
            const items = await listHistory({ limit }, controller.signal);
            const songs = await songsOf(items.map((i) => i.track_id));
            if (!controller.signal.aborted) setState({ items, songs });
        })().then(
            () => setBusy(false),
            (e) => {
                if (!isAbort(e) && !controller.signal.aborted) setError(e);
                setBusy(false);
            },
        );
        return () => controller.abort();
    }, [limit, attempt]);

    const plays = state?.items.filter((i) => i.submission) ?? [];
    const list = plays.map((p) => state!.songs.get(p.track_id)).filter((s): s is Song => !!s);
    return (
        <section class="page" aria-labelledby="history-title">
            <div class="page-head">
                <h1 id="history-title">{t('History')}</h1>
            </div>
            {error !== undefined && (
                <ErrorNote error={error} retry={() => setAttempt((n) => n + 1)} />
            )}
            {!state && error === undefined && <Loading />}
            {state && plays.length === 0 && <Empty>{t('Nothing played yet.')}</Empty>}
            {state && plays.length > 0 && (
                <div
                    class="song-list history-list"
                    role="list"
                    aria-label={t('Plays, newest first')}
                >
                    {plays.map((p, i) => {
                        const song = state.songs.get(p.track_id);
                        const when = (
                            <time dateTime={new Date(p.played_at).toISOString()}>
                                {dateTime(p.played_at)}
                            </time>
                        );
                        if (!song) {
                            return (
                                <div key={i} class="song-row" role="listitem">
                                    <span class="song-lead" />
                                    <span class="song-main">
                                        {t('A track no longer in the library')}
                                    </span>
                                    <span class="song-duration">{when}</span>
                                </div>
                            );
                        }
                        return (
                            <SongRow
                                key={i}
                                song={song}
                                list={list}
                                index={Math.max(0, list.indexOf(song))}
                                lead={<span class="played-at">{when}</span>}
                            />
                        );
                    })}
                </div>
            )}
            {state && state.items.length >= limit && (
                <div class="more">
                    <button
                        type="button"
                        class="button subtle"
                        disabled={busy}
                        onClick={() => setLimit(limit + pageSize)}
                    >
                        {busy ? t('Loading…') : t('Show older plays')}
                    </button>
                </div>
            )}
        </section>
    );
}
