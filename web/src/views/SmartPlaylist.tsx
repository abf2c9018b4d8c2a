// A smart playlist: the songs its rules choose today, play and shuffle, and for its owner the
// rule editor, which is loaded only when first opened.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { session } from '../api';
import { getSmartPlaylist } from '../api/playlists';
import { Async, ErrorNote, Loading, useLoad, useTitle } from '../components/ui';
import { PlayButtons, SongList } from '../components/songs';
import { longDuration } from '../format';
import { t, tn } from '../i18n';
import { href, navigate } from '../router';
import { ConfirmDeletion } from './Playlists';
import type { EditorProps } from './SmartPlaylistEditor';
import './listener.css';

let editorModule: Promise<ComponentType<EditorProps>> | null = null;

function loadEditor(): Promise<ComponentType<EditorProps>> {
    editorModule ??= import('./SmartPlaylistEditor').then((m) => m.SmartPlaylistEditor);
    return editorModule;
}

/** The editor, fetched on first use. */
function LazyEditor(props: EditorProps) {
    const [Editor, setEditor] = useState<ComponentType<EditorProps> | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    useEffect(() => {
        loadEditor().then(
            (c) => setEditor(() => c),
            (e) => {
                editorModule = null;
                setError(e);
            },
        );
    }, []);
    if (error !== undefined) return <ErrorNote error={error} />;
    if (!Editor) return <Loading label={t('Loading the editor…')} />;
    return <Editor {...props} />;
}

export function SmartPlaylistPage({ id, edit }: { id: string; edit: boolean }) {
    if (id === 'new') {
        return (
            <section class="page" aria-labelledby="smart-title">
                <h1 id="smart-title">{t('New smart playlist')}</h1>
                <LazyEditor onSaved={(saved) => navigate(href('smart-playlist', saved.id), true)} />
            </section>
        );
    }
    return <SmartView id={id} edit={edit} />;
}

function SmartView({ id, edit }: { id: string; edit: boolean }) {
    const loaded = useLoad((signal) => getSmartPlaylist(id, signal), [id]);
    const [confirming, setConfirming] = useState(false);
    useTitle(loaded.data?.name ?? t('Smart playlist'));
    return (
        <Async loaded={loaded}>
            {(list) => {
                const mine = session.value?.user.id === list.owner_id;
                const songs = list.songs ?? [];
                return (
                    <section class="page" aria-labelledby="smart-title">
                        <div class="page-head">
                            <div>
                                <p class="kicker">
                                    {mine
                                        ? t('Smart playlist')
                                        : t('Smart playlist by {owner}', {
                                              owner: list.owner_username,
                                          })}
                                </p>
                                <h1 id="smart-title">{list.name}</h1>
                                {list.comment && <p class="hero-sub">{list.comment}</p>}
                                <p class="hint">
                                    {tn(
                                        '{count} song',
                                        '{count} songs',
                                        list.song_count ?? songs.length,
                                    )}{' '}
                                    · {longDuration(list.duration_ms ?? 0)}
                                </p>
                            </div>
                            <div class="actions">
                                <PlayButtons songs={songs} name={list.name} />
                                {mine && !edit && (
                                    <a
                                        class="button"
                                        href={href('smart-playlist', list.id, 'edit')}
                                    >
                                        {t('Edit rules')}
                                    </a>
                                )}
                                {mine && !confirming && (
                                    <button
                                        type="button"
                                        class="button"
                                        onClick={() => setConfirming(true)}
                                    >
                                        {t('Delete')}
                                    </button>
                                )}
                            </div>
                        </div>
                        {confirming && (
                            <ConfirmDeletion
                                kind="smart-playlists"
                                list={list}
                                what="smart playlist"
                                onKeep={() => setConfirming(false)}
                            />
                        )}
                        {mine && edit ? (
                            <LazyEditor
                                initial={list}
                                onSaved={() => {
                                    navigate(href('smart-playlist', list.id), true);
                                    loaded.reload();
                                }}
                            />
                        ) : songs.length ? (
                            <SongList
                                songs={songs}
                                label={t('Songs of {name}', { name: list.name })}
                            />
                        ) : (
                            <p class="empty">{t('No song matches these rules yet.')}</p>
                        )}
                    </section>
                );
            }}
        </Async>
    );
}
