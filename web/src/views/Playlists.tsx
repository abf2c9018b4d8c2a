// The playlists page: the account's own and the public ones of others, a new playlist by name,
// an M3U file imported with the report of what it could not find, smart playlists beside them.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorMessage, session } from '../api';
import {
    createPlaylist,
    deletePlaylist,
    deleteSmartPlaylist,
    importPlaylist,
    listPlaylists,
    listSmartPlaylists,
} from '../api/playlists';
import { Async, Empty, notifyError, useLoad, useTitle } from '../components/ui';
import { longDuration } from '../format';
import { t, tn } from '../i18n';
import { href, navigate } from '../router';
import { onSyncChange } from '../sync';
import { shortenedMs } from '../test-knobs';
import type { Playlist, PlaylistImport, SmartPlaylist } from './listening';
import './listener.css';
import { FormProblem } from '../components/form';

// ---- Deleting with an undo ----

interface PendingDelete {
    kind: 'playlists' | 'smart-playlists';
    id: string;
    name: string;
    timer: ReturnType<typeof setTimeout>;
    /** How long the toast gives (the browser tests read it from the toast to know their wait). */
    windowMs: number;
}

/** Playlists deleted in the last few seconds: hidden at once, gone for good when the toast goes. */
export const pendingDeletes = signal<PendingDelete[]>([]);

const undoWindowMs = 8000;

const leftKey = 'tarnwick.pendingDeletes';

/** The deletions still waiting, kept in the tab's storage in case the page goes before they are sent. */
function remember(): void {
    try {
        const left = pendingDeletes.value.map((p) => ({ kind: p.kind, id: p.id }));
        if (left.length) sessionStorage.setItem(leftKey, JSON.stringify(left));
        else sessionStorage.removeItem(leftKey);
    } catch {
        // No storage here: the deletion on leaving the page still goes.
    }
}

function send(kind: PendingDelete['kind'], id: string, keepalive = false): Promise<void> {
    return kind === 'playlists'
        ? deletePlaylist(id, keepalive)
        : deleteSmartPlaylist(id, keepalive);
}

/** Hides the playlist now and deletes it once the undo toast has gone without an undo. */
export function deleteWithUndo(
    kind: 'playlists' | 'smart-playlists',
    id: string,
    name: string,
): void {
    const windowMs = shortenedMs('undoWindow', undoWindowMs);
    const timer = setTimeout(() => {
        pendingDeletes.value = pendingDeletes.value.filter((p) => p.id !== id);
        remember();
        send(kind, id).catch(notifyError);
    }, windowMs);
    pendingDeletes.value = [...pendingDeletes.value, { kind, id, name, timer, windowMs }];
    remember();
}

/** The bar that asks before a playlist goes; once asked, the deletion waits out its undo toast. */
export function ConfirmDeletion(props: {
    kind: PendingDelete['kind'];
    list: { id: string; name: string };
    /** Unused: the kind names what goes. */
    what?: string;
    onKeep: () => void;
}) {
    const { kind, list } = props;
    return (
        <div class="confirm-bar" role="alertdialog" aria-label={t('Confirm the deletion')}>
            <p>{t('Delete “{name}”? The songs stay in the library.', { name: list.name })}</p>
            <button
                type="button"
                class="button danger"
                onClick={() => {
                    deleteWithUndo(kind, list.id, list.name);
                    navigate(href('playlists'));
                }}
            >
                {kind === 'smart-playlists'
                    ? t('Delete the smart playlist')
                    : t('Delete the playlist')}
            </button>
            <button type="button" class="button" onClick={props.onKeep}>
                {t('Keep it')}
            </button>
        </div>
    );
}

// Closing or reloading the page while a toast shows is not an undo: the deletions go now, and
// whatever could not be sent as the page went is sent when it comes back.
if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => {
        for (const p of pendingDeletes.value) {
            clearTimeout(p.timer);
            send(p.kind, p.id, true).catch(() => {});
        }
    });
    try {
        const left = JSON.parse(sessionStorage.getItem(leftKey) ?? '[]') as Array<{
            kind: PendingDelete['kind'];
            id: string;
        }>;
        sessionStorage.removeItem(leftKey);
        for (const p of Array.isArray(left) ? left.slice(0, 50) : []) {
            if (
                (p.kind === 'playlists' || p.kind === 'smart-playlists') &&
                typeof p.id === 'string'
            ) {
                // Already gone (sent as the page went) answers 404, which is what was wanted.
                send(p.kind, p.id).catch(() => {});
            }
        }
    } catch {
        // Nothing kept, or nothing readable.
    }
}

function undoDelete(id: string): void {
    const pending = pendingDeletes.value.find((p) => p.id === id);
    if (pending) clearTimeout(pending.timer);
    pendingDeletes.value = pendingDeletes.value.filter((p) => p.id !== id);
    remember();
}

/** The toasts of deletions that can still be undone (the shell renders it). */
export function UndoToasts() {
    if (pendingDeletes.value.length === 0) return null;
    return (
        <div class="undo-toasts" role="status" aria-live="polite">
            {pendingDeletes.value.map((p) => (
                <p key={p.id} class="notice undo-toast" data-window-ms={p.windowMs}>
                    <span>{t('“{name}” deleted.', { name: p.name })}</span>
                    <button type="button" class="button subtle" onClick={() => undoDelete(p.id)}>
                        {t('Undo')}
                    </button>
                </p>
            ))}
        </div>
    );
}

// ---- The page ----

export function PlaylistsPage() {
    useTitle(t('Playlists'));
    const loaded = useLoad(async (signal) => {
        const [plain, smart] = await Promise.all([
            listPlaylists({ include_public: true }, signal),
            listSmartPlaylists(signal).catch(() => [] as SmartPlaylist[]),
        ]);
        return { plain, smart };
    }, []);
    useEffect(() => onSyncChange('playlist', () => loaded.reload()), []);
    const me = session.value?.user.id;
    const hidden = new Set(pendingDeletes.value.map((p) => p.id));
    return (
        <section class="page" aria-labelledby="playlists-title">
            <div class="page-head">
                <h1 id="playlists-title">{t('Playlists')}</h1>
                <div class="actions">
                    <a class="button" href={href('smart-playlist', 'new')}>
                        {t('New smart playlist')}
                    </a>
                </div>
            </div>
            <CreatePlaylist />
            <ImportPlaylist onDone={loaded.reload} />
            <Async loaded={loaded}>
                {({ plain, smart }) => {
                    const own = plain.filter((p) => p.owner_id === me && !hidden.has(p.id));
                    const others = plain.filter((p) => p.owner_id !== me && !hidden.has(p.id));
                    const smartShown = smart.filter((p) => !hidden.has(p.id));
                    return (
                        <>
                            <h2 class="section-title">{t('Your playlists')}</h2>
                            {own.length ? (
                                <PlaylistTable lists={own} />
                            ) : (
                                <Empty>
                                    {t(
                                        'No playlists yet: name one above, or add songs from any list.',
                                    )}
                                </Empty>
                            )}
                            <h2 class="section-title">{t('Smart playlists')}</h2>
                            {smartShown.length ? (
                                <ul class="playlist-list" aria-label={t('Smart playlists')}>
                                    {smartShown.map((p) => (
                                        <li key={p.id}>
                                            <a href={href('smart-playlist', p.id)}>{p.name}</a>
                                            <span class="hint">
                                                {p.song_count != null
                                                    ? tn(
                                                          '{count} song',
                                                          '{count} songs',
                                                          p.song_count,
                                                      )
                                                    : t('songs chosen by rules')}
                                                {p.owner_id !== me
                                                    ? ` · ${t('by {owner}', { owner: p.owner_username })}`
                                                    : ''}
                                            </span>
                                        </li>
                                    ))}
                                </ul>
                            ) : (
                                <Empty>{t('No smart playlists yet.')}</Empty>
                            )}
                            {others.length > 0 && (
                                <>
                                    <h2 class="section-title">{t('Public playlists of others')}</h2>
                                    <PlaylistTable lists={others} />
                                </>
                            )}
                        </>
                    );
                }}
            </Async>
        </section>
    );
}

function PlaylistTable({ lists }: { lists: Playlist[] }) {
    const me = session.value?.user.id;
    return (
        <ul class="playlist-list" aria-label={t('Playlists')}>
            {lists.map((p) => (
                <li key={p.id}>
                    <a href={href('playlist', p.id)}>{p.name}</a>
                    <span class="hint">
                        {tn('{count} song', '{count} songs', p.songs.length)} ·{' '}
                        {longDuration(p.songs.reduce((sum, s) => sum + s.duration_ms, 0))}
                        {p.public ? ` · ${t('public')}` : ''}
                        {p.owner_id !== me
                            ? ` · ${t('by {owner}', { owner: p.owner_username })}`
                            : ''}
                    </span>
                </li>
            ))}
        </ul>
    );
}

function CreatePlaylist() {
    const [name, setName] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const submit = async (e: Event) => {
        e.preventDefault();
        if (!name.trim()) return;
        setBusy(true);
        setError(null);
        try {
            const made = await createPlaylist({ name: name.trim() });
            navigate(href('playlist', made.id));
        } catch (err) {
            setError(errorMessage(err));
            setBusy(false);
        }
    };
    return (
        <form class="inline-form" onSubmit={submit} aria-label={t('New playlist')}>
            <label class="field">
                <span>{t('New playlist')}</span>
                <input
                    value={name}
                    maxLength={200}
                    onInput={(e) => setName((e.target as HTMLInputElement).value)}
                />
            </label>
            <button type="submit" class="button primary" disabled={busy || !name.trim()}>
                {t('Create')}
            </button>
            <FormProblem text={error} />
        </form>
    );
}

function reasonWords(reason: string): string {
    switch (reason) {
        case 'no-match':
            return t('no track matches');
        case 'ambiguous':
            return t('more than one track matches');
        case 'not-a-path':
            return t('not a file path or address the library knows');
        case 'duplicate':
            return t('already listed earlier in the file');
        default:
            return reason;
    }
}

function ImportPlaylist({ onDone }: { onDone: () => void }) {
    const input = useRef<HTMLInputElement>(null);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [report, setReport] = useState<PlaylistImport | null>(null);
    const pick = async () => {
        const file = input.current?.files?.[0];
        if (!file) return;
        setBusy(true);
        setError(null);
        setReport(null);
        try {
            const name = file.name.replace(/\.m3u8?$/i, '');
            const answer = await importPlaylist({ name }, file);
            setReport(answer);
            onDone();
        } catch (err) {
            setError(errorMessage(err));
        } finally {
            setBusy(false);
            if (input.current) input.current.value = '';
        }
    };
    return (
        <div class="import-box">
            <label class="field">
                <span>{t('Import an M3U file')}</span>
                <input
                    ref={input}
                    type="file"
                    accept=".m3u,.m3u8,audio/x-mpegurl"
                    disabled={busy}
                    onChange={() => void pick()}
                />
            </label>
            <FormProblem text={error} />
            {report && (
                <div class="import-report" role="status">
                    <p>
                        {report.playlist ? (
                            <a href={href('playlist', report.playlist.id)}>
                                {t('“{name}”', { name: report.name })}
                            </a>
                        ) : (
                            t('“{name}”', { name: report.name })
                        )}
                        {': '}
                        {tn(
                            '{resolved} of {count} entry found (read as {encoding}).',
                            '{resolved} of {count} entries found (read as {encoding}).',
                            report.entries,
                            {
                                resolved: report.resolved,
                                encoding: report.encoding,
                            },
                        )}
                    </p>
                    {report.unresolved.length > 0 && (
                        <>
                            <p>{t('Not found:')}</p>
                            <ul class="unresolved">
                                {report.unresolved.map((u) => (
                                    <li key={u.line}>
                                        {t('Line {line}: {entry} — {reason}', {
                                            line: u.line,
                                            entry: u.title ?? u.entry,
                                            reason: reasonWords(u.reason),
                                        })}
                                    </li>
                                ))}
                            </ul>
                        </>
                    )}
                </div>
            )}
        </div>
    );
}
