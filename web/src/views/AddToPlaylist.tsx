// One "Add to a playlist" dialog for the whole client, opened from song rows, album pages and
// the queue: pick one of the account's playlists or name a new one made from these songs.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorMessage, session } from '../api';
import { createPlaylist } from '../api/playlists';
import { notify } from '../components/ui';
import { href } from '../router';
import { addToPlaylist, ownPlaylists, type Playlist } from './listening';
import { number, t, tn } from '../i18n';
import { FormProblem } from '../components/form';

interface Request {
    what: string;
    trackIds: string[];
}

const request = signal<Request | null>(null);

/** Opens the dialog for these tracks; `what` names them in its title ("the album Blue", already translated). */
export function openAddToPlaylist(what: string, trackIds: string[]): void {
    if (trackIds.length) request.value = { what, trackIds };
}

export function AddToPlaylistDialog() {
    const current = request.value;
    const dialog = useRef<HTMLDialogElement>(null);
    const [lists, setLists] = useState<Playlist[] | null>(null);
    const [name, setName] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);

    useEffect(() => {
        const el = dialog.current;
        if (!el) return;
        if (!current) {
            if (el.open) el.close();
            return;
        }
        setName('');
        setError(null);
        setBusy(false);
        setLists(null);
        if (!el.open) el.showModal();
        const controller = new AbortController();
        ownPlaylists(session.value?.user.id, controller.signal).then(setLists, (e) => {
            if (!controller.signal.aborted) setError(errorMessage(e));
        });
        return () => controller.abort();
    }, [current]);

    const close = () => {
        request.value = null;
    };

    const done = (list: Playlist, added: number) => {
        notify(
            tn('One song added to “{name}”.', '{count} songs added to “{name}”.', added, {
                name: list.name,
            }),
        );
        close();
    };

    const addTo = async (list: Playlist) => {
        if (!current) return;
        setBusy(true);
        setError(null);
        try {
            done(await addToPlaylist(list.id, current.trackIds), current.trackIds.length);
        } catch (e) {
            setError(errorMessage(e));
            setBusy(false);
        }
    };

    const create = async (e: Event) => {
        e.preventDefault();
        if (!current || !name.trim()) return;
        setBusy(true);
        setError(null);
        try {
            const made = await createPlaylist({ name: name.trim(), track_ids: current.trackIds });
            done(made, current.trackIds.length);
            location.hash = href('playlist', made.id);
        } catch (err) {
            setError(errorMessage(err));
            setBusy(false);
        }
    };

    return (
        <dialog
            ref={dialog}
            class="dialog"
            aria-labelledby="add-playlist-title"
            onClose={close}
            onCancel={close}
        >
            {current && (
                <div class="dialog-body">
                    <h2 id="add-playlist-title">
                        {t('Add {what} to a playlist', { what: current.what })}
                    </h2>
                    {lists === null && !error && <p role="status">{t('Loading the playlists…')}</p>}
                    {lists && lists.length > 0 && (
                        <ul class="pick-list" aria-label={t('Your playlists')}>
                            {lists.map((list) => (
                                <li key={list.id}>
                                    <button
                                        type="button"
                                        class="button wide"
                                        disabled={busy}
                                        onClick={() => void addTo(list)}
                                    >
                                        {list.name}{' '}
                                        <span class="hint">({number(list.songs.length)})</span>
                                    </button>
                                </li>
                            ))}
                        </ul>
                    )}
                    <form class="form" onSubmit={create}>
                        <label class="field">
                            <span>{t('New playlist')}</span>
                            <input
                                value={name}
                                maxLength={200}
                                onInput={(e) => setName((e.target as HTMLInputElement).value)}
                            />
                        </label>
                        <FormProblem text={error} />
                        <div class="dialog-actions">
                            <button type="button" class="button" onClick={close}>
                                {t('Cancel')}
                            </button>
                            <button
                                type="submit"
                                class="button primary"
                                disabled={busy || !name.trim()}
                            >
                                {t('Create playlist')}
                            </button>
                        </div>
                    </form>
                </div>
            )}
        </dialog>
    );
}
