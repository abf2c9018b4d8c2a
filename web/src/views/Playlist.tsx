// One playlist: play and shuffle it, export it, and for its owner rename, comment, make public
// or private, delete (with an undo), remove entries and reorder them by dragging the handle or
// with the arrow keys on it. Every change goes through the playlist's own routes, guarded by the
// track the page believes sits at the position, so a stale page cannot move another entry.
import { useEffect, useRef, useState } from 'preact/hooks';
import { session } from '../api';
import {
    exportPlaylist,
    getPlaylist,
    movePlaylistEntry,
    removePlaylistEntry,
    updatePlaylist,
} from '../api/playlists';
import { ErrorNote, Loading, notify, notifyError, useTitle } from '../components/ui';
import { PlayButtons, SongRow } from '../components/songs';
import { longDuration } from '../format';
import { t, tn } from '../i18n';
import { onSyncChange } from '../sync';
import type { Playlist } from './listening';
import type { RequestBody } from '../api/schema';
import { dropSlot, placeOf } from './listener-logic';
import { ConfirmDeletion } from './Playlists';
import './listener.css';

type PlaylistChange = RequestBody<'/api/v2/playlists/{playlist_id}', 'patch'>;

export function PlaylistPage({ id }: { id: string }) {
    const [list, setList] = useState<Playlist | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    const [attempt, setAttempt] = useState(0);
    useTitle(list?.name ?? t('Playlist'));
    useEffect(() => {
        const controller = new AbortController();
        setError(undefined);
        getPlaylist(id, controller.signal).then(setList, (e) => {
            if (!controller.signal.aborted) setError(e);
        });
        return () => controller.abort();
    }, [id, attempt]);
    // Changed on another device or by a Subsonic player: read it again.
    useEffect(
        () =>
            onSyncChange('playlist', (change) => {
                if (!change || change.entity_id === id) setAttempt((n) => n + 1);
            }),
        [id],
    );
    if (error !== undefined)
        return <ErrorNote error={error} retry={() => setAttempt((n) => n + 1)} />;
    if (!list) return <Loading />;
    return <PlaylistView list={list} setList={setList} reload={() => setAttempt((n) => n + 1)} />;
}

function PlaylistView({
    list,
    setList,
    reload,
}: {
    list: Playlist;
    setList: (p: Playlist) => void;
    reload: () => void;
}) {
    const mine = session.value?.user.id === list.owner_id;
    const [editing, setEditing] = useState(false);
    const [confirming, setConfirming] = useState(false);
    const change = async (made: Promise<Playlist>) => {
        try {
            setList(await made);
        } catch (e) {
            notifyError(e);
            // A refused guarded change means the page is behind: read the playlist again.
            reload();
        }
    };

    const exportFile = async () => {
        try {
            const response = await exportPlaylist(list.id);
            const blob = await response.blob();
            const link = document.createElement('a');
            link.href = URL.createObjectURL(blob);
            link.download = list.name.replace(/[\\/:*?"<>|]+/g, '_') + '.m3u8';
            document.body.appendChild(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
        } catch (e) {
            notifyError(e);
        }
    };

    const total = list.songs.reduce((t, s) => t + s.duration_ms, 0);
    return (
        <section class="page" aria-labelledby="playlist-title">
            <div class="page-head">
                <div>
                    <p class="kicker">
                        {mine
                            ? list.public
                                ? t('Public playlist')
                                : t('Playlist')
                            : list.public
                              ? t('Public playlist by {owner}', { owner: list.owner_username })
                              : t('Playlist by {owner}', { owner: list.owner_username })}
                    </p>
                    <h1 id="playlist-title">{list.name}</h1>
                    {list.comment && <p class="hero-sub">{list.comment}</p>}
                    <p class="hint">
                        {tn('{count} song', '{count} songs', list.songs.length)} ·{' '}
                        {longDuration(total)}
                    </p>
                </div>
                <div class="actions">
                    <PlayButtons songs={list.songs} name={list.name} />
                    <button type="button" class="button" onClick={() => void exportFile()}>
                        {t('Export')}
                    </button>
                    {mine && (
                        <button
                            type="button"
                            class="button"
                            aria-expanded={editing}
                            onClick={() => setEditing(!editing)}
                        >
                            {t('Edit details')}
                        </button>
                    )}
                    {mine && !confirming && (
                        <button type="button" class="button" onClick={() => setConfirming(true)}>
                            {t('Delete')}
                        </button>
                    )}
                </div>
            </div>
            {confirming && (
                <ConfirmDeletion
                    kind="playlists"
                    list={list}
                    what="playlist"
                    onKeep={() => setConfirming(false)}
                />
            )}
            {editing && (
                <DetailsForm
                    list={list}
                    save={(body) =>
                        change(updatePlaylist(list.id, body)).then(() => setEditing(false))
                    }
                />
            )}
            <Entries list={list} mine={mine} change={change} />
        </section>
    );
}

function DetailsForm({
    list,
    save,
}: {
    list: Playlist;
    save: (body: PlaylistChange) => Promise<void>;
}) {
    const [name, setName] = useState(list.name);
    const [comment, setComment] = useState(list.comment ?? '');
    const [isPublic, setPublic] = useState(list.public);
    return (
        <form
            class="form details-form"
            aria-label={t('Playlist details')}
            onSubmit={(e) => {
                e.preventDefault();
                if (!name.trim()) return;
                const body: Record<string, unknown> = { name: name.trim(), public: isPublic };
                if (comment.trim()) body.comment = comment.trim();
                else body.clear = ['comment'];
                void save(body);
            }}
        >
            <label class="field">
                <span>{t('Name')}</span>
                <input
                    value={name}
                    maxLength={200}
                    required
                    onInput={(e) => setName((e.target as HTMLInputElement).value)}
                />
            </label>
            <label class="field">
                <span>{t('Comment')}</span>
                <textarea
                    value={comment}
                    rows={2}
                    onInput={(e) => setComment((e.target as HTMLTextAreaElement).value)}
                />
            </label>
            <label class="check">
                <input
                    type="checkbox"
                    checked={isPublic}
                    onChange={(e) => setPublic((e.target as HTMLInputElement).checked)}
                />
                <span>{t('Public: every account may see and play it')}</span>
            </label>
            <div class="dialog-actions">
                <button type="submit" class="button primary">
                    {t('Save')}
                </button>
            </div>
        </form>
    );
}

function Entries({
    list,
    mine,
    change,
}: {
    list: Playlist;
    mine: boolean;
    change: (made: Promise<Playlist>) => Promise<void>;
}) {
    const holder = useRef<HTMLDivElement>(null);
    const [drag, setDrag] = useState<{ from: number; slot: number } | null>(null);
    const focusAfter = useRef<number | null>(null);

    useEffect(() => {
        if (focusAfter.current === null) return;
        const handles = holder.current?.querySelectorAll<HTMLElement>('.drag-handle');
        handles?.[focusAfter.current]?.focus();
        focusAfter.current = null;
    }, [list]);

    const move = (from: number, to: number) => {
        if (from === to || to < 0 || to >= list.songs.length) return;
        const song = list.songs[from]!;
        focusAfter.current = to;
        void change(movePlaylistEntry(list.id, { from, to, track_id: song.id })).then(() =>
            notify(t('Moved “{title}” to place {place}.', { title: song.title, place: to + 1 })),
        );
    };

    const targetAt = (y: number) => {
        const rows = holder.current?.querySelectorAll<HTMLElement>('.song-row') ?? [];
        const mids = Array.from(rows, (r) => {
            const box = r.getBoundingClientRect();
            return box.top + box.height / 2;
        });
        return dropSlot(mids, y);
    };

    if (list.songs.length === 0) {
        return (
            <p class="empty">
                {t('This playlist is empty. Add songs from any song list, album or the queue.')}
            </p>
        );
    }
    return (
        <div
            ref={holder}
            class={'song-list playlist-entries' + (drag ? ' dragging' : '')}
            role="list"
            aria-label={t('Songs of {name}', { name: list.name })}
        >
            {list.songs.map((song, i) => (
                <div
                    key={song.id + ':' + i}
                    class={'entry' + (drag ? dropMark(drag, i, list.songs.length) : '')}
                    role="none"
                >
                    <SongRow
                        song={song}
                        list={list.songs}
                        index={i}
                        lead={
                            mine ? (
                                <span class="entry-tools">
                                    <button
                                        type="button"
                                        class="icon-button drag-handle"
                                        aria-label={t('Move {title}, place {place} of {count}', {
                                            title: song.title,
                                            place: i + 1,
                                            count: list.songs.length,
                                        })}
                                        title={t('Drag, or use the arrow keys, to move')}
                                        onKeyDown={(e) => {
                                            if (e.key === 'ArrowUp') {
                                                e.preventDefault();
                                                move(i, i - 1);
                                            } else if (e.key === 'ArrowDown') {
                                                e.preventDefault();
                                                move(i, i + 1);
                                            }
                                        }}
                                        onPointerDown={(e) => {
                                            if (e.button !== 0) return;
                                            (e.currentTarget as HTMLElement).setPointerCapture(
                                                e.pointerId,
                                            );
                                            setDrag({ from: i, slot: i });
                                        }}
                                        onPointerMove={(e) => {
                                            if (drag)
                                                setDrag({
                                                    from: drag.from,
                                                    slot: targetAt(e.clientY),
                                                });
                                        }}
                                        onPointerUp={(e) => {
                                            if (!drag) return;
                                            const slot = targetAt(e.clientY);
                                            setDrag(null);
                                            move(drag.from, placeOf(drag.from, slot));
                                        }}
                                        onPointerCancel={() => setDrag(null)}
                                    >
                                        <svg
                                            class="icon"
                                            viewBox="0 0 24 24"
                                            width="20"
                                            height="20"
                                            aria-hidden="true"
                                        >
                                            <path
                                                d="M8 6h.01M8 12h.01M8 18h.01M16 6h.01M16 12h.01M16 18h.01"
                                                stroke="currentColor"
                                                stroke-width="3"
                                                stroke-linecap="round"
                                            />
                                        </svg>
                                    </button>
                                    <button
                                        type="button"
                                        class="icon-button"
                                        aria-label={t('Remove {title} from the playlist', {
                                            title: song.title,
                                        })}
                                        title={t('Remove')}
                                        onClick={() =>
                                            void change(
                                                removePlaylistEntry(list.id, {
                                                    position: i,
                                                    track_id: song.id,
                                                }),
                                            ).then(() =>
                                                notify(
                                                    t('Removed “{title}”.', { title: song.title }),
                                                ),
                                            )
                                        }
                                    >
                                        <svg
                                            class="icon"
                                            viewBox="0 0 24 24"
                                            width="20"
                                            height="20"
                                            aria-hidden="true"
                                        >
                                            <path
                                                d="M6 6l12 12M18 6L6 18"
                                                stroke="currentColor"
                                                stroke-width="2"
                                                stroke-linecap="round"
                                            />
                                        </svg>
                                    </button>
                                </span>
                            ) : (
                                String(i + 1)
                            )
                        }
                    />
                </div>
            ))}
        </div>
    );
}

/** The marks of row `i` while an entry is dragged: lifted, or the line where it would land. */
function dropMark(drag: { from: number; slot: number }, i: number, n: number): string {
    if (drag.from === i) return ' lifted';
    const still = drag.slot === drag.from || drag.slot === drag.from + 1;
    if (still) return '';
    if (drag.slot === i) return ' drop-before';
    if (drag.slot === n && i === n - 1) return ' drop-after';
    return '';
}
