// The library's own folder tree, which files tracks apart from where they lie on the disk:
// create, rename, move (by dragging a folder onto another, or by its "Move to" choice), delete;
// a folder's tracks and the unfiled ones; and filing the chosen tracks into a folder at once.
import { useMemo, useState } from 'preact/hooks';
import {
    createFolder,
    deleteFolder,
    folderTracks,
    libraryFolders,
    placeTracks,
    updateFolder,
} from '../../api/libraries';
import { Async, Empty, ErrorNote, notify, notifyError, useLoad } from '../../components/ui';
import { duration } from '../../format';
import { t, tn } from '../../i18n';
import type { LibraryAccess } from '../../types';
import type { FiledFolder, FiledTree } from './model';
import { folderRows, isInside } from './tree';

const unfiled = 'unfiled';
const trackPage = 200;
/** The server files at most this many tracks in one placement. */
const placementLimit = 500;

export function FoldersTab({ library }: { library: LibraryAccess }) {
    const tree = useLoad((signal) => libraryFolders(library.id, signal), [library.id]);
    const [open, setOpen] = useState<string>(unfiled);
    const [tracksVersion, setTracksVersion] = useState(0);
    const reloadAll = () => {
        tree.reload();
        setTracksVersion((n) => n + 1);
    };
    return (
        <Async loaded={tree}>
            {(data) => (
                <div class="la-folders">
                    <FolderTree
                        library={library}
                        tree={data}
                        open={open}
                        setOpen={setOpen}
                        changed={reloadAll}
                    />
                    <FolderTracks
                        key={open + ':' + tracksVersion}
                        library={library}
                        folder={open}
                        folders={data.folders}
                        title={
                            open === unfiled
                                ? t('Unfiled')
                                : (data.folders.find((f) => f.id === open)?.name ?? '')
                        }
                        changed={reloadAll}
                    />
                </div>
            )}
        </Async>
    );
}

function FolderTree(props: {
    library: LibraryAccess;
    tree: FiledTree;
    open: string;
    setOpen: (id: string) => void;
    changed: () => void;
}) {
    const { library, tree, open, setOpen, changed } = props;
    const rows = useMemo(() => folderRows(tree.folders), [tree.folders]);
    const [newName, setNewName] = useState('');
    const [dragging, setDragging] = useState<string | null>(null);
    const [over, setOver] = useState<string | null>(null);

    const create = async (parentId: string | null, name: string) => {
        try {
            await createFolder(library.id, { name, parent_id: parentId });
            changed();
            return true;
        } catch (err) {
            notifyError(err);
            return false;
        }
    };
    const move = async (folderId: string, parentId: string | null) => {
        if (parentId && isInside(tree.folders, parentId, folderId)) {
            notify(t('A folder cannot go inside itself.'), 'error');
            return;
        }
        try {
            await updateFolder(folderId, { parent_id: parentId });
            changed();
        } catch (err) {
            notifyError(err);
        }
    };
    const dropOn = (target: string | null) => (e: DragEvent) => {
        e.preventDefault();
        const id = e.dataTransfer?.getData('application/x-tarnwick-folder') || dragging;
        setDragging(null);
        setOver(null);
        if (id && id !== target) void move(id, target);
    };
    const allowDrop = (target: string) => (e: DragEvent) => {
        if (!dragging) return;
        e.preventDefault();
        setOver(target);
    };

    return (
        <div class="la-tree">
            <h2>{t('Folders')}</h2>
            <ul role="tree" aria-label={t('Folders')}>
                <li
                    role="treeitem"
                    aria-selected={open === unfiled}
                    class={'la-root' + (over === '' ? ' la-over' : '')}
                    onDragOver={allowDrop('')}
                    onDragLeave={() => setOver(null)}
                    onDrop={dropOn(null)}
                >
                    <button type="button" class="button subtle" onClick={() => setOpen(unfiled)}>
                        {t('Unfiled ({count})', { count: tree.unfiled_track_count })}
                    </button>
                    {dragging && (
                        <span class="la-muted">{t('Drop here to move to the top level')}</span>
                    )}
                </li>
                {rows.map(({ folder, depth }) => (
                    <FolderRow
                        key={folder.id}
                        folder={folder}
                        depth={depth}
                        folders={tree.folders}
                        selected={open === folder.id}
                        over={over === folder.id}
                        onOpen={() => setOpen(folder.id)}
                        onDragStart={(e) => {
                            e.dataTransfer?.setData('application/x-tarnwick-folder', folder.id);
                            if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
                            setDragging(folder.id);
                        }}
                        onDragEnd={() => {
                            setDragging(null);
                            setOver(null);
                        }}
                        onDragOver={allowDrop(folder.id)}
                        onDrop={dropOn(folder.id)}
                        onMove={(parent) => void move(folder.id, parent)}
                        onCreate={(name) => create(folder.id, name)}
                        changed={(wasOpen) => {
                            if (wasOpen) setOpen(unfiled);
                            changed();
                        }}
                    />
                ))}
            </ul>
            {tree.folders.length === 0 && <Empty>{t('No folders yet.')}</Empty>}
            <form
                class="form la-inline"
                aria-label={t('New folder')}
                onSubmit={(e) => {
                    e.preventDefault();
                    const name = newName.trim();
                    if (name) void create(null, name).then((ok) => ok && setNewName(''));
                }}
            >
                <label>
                    <span>{t('New folder')}</span>
                    <input
                        value={newName}
                        maxLength={200}
                        onInput={(e) => setNewName((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button" disabled={!newName.trim()}>
                    {t('Create')}
                </button>
            </form>
        </div>
    );
}

function FolderRow(props: {
    folder: FiledFolder;
    depth: number;
    folders: FiledFolder[];
    selected: boolean;
    over: boolean;
    onOpen: () => void;
    onDragStart: (e: DragEvent) => void;
    onDragEnd: () => void;
    onDragOver: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
    onMove: (parent: string | null) => void;
    onCreate: (name: string) => Promise<boolean>;
    changed: (wasOpen: boolean) => void;
}) {
    const { folder, depth, folders } = props;
    const [mode, setMode] = useState<'' | 'rename' | 'add' | 'delete'>('');
    const [text, setText] = useState('');
    const targets = folders.filter(
        (f) => f.id !== folder.id && !isInside(folders, f.id, folder.id),
    );
    const rename = async () => {
        try {
            await updateFolder(folder.id, { name: text.trim() });
            setMode('');
            props.changed(false);
        } catch (err) {
            notifyError(err);
        }
    };
    const remove = async () => {
        try {
            const done = await deleteFolder(folder.id);
            notify(
                tn(
                    '{name} was deleted; one track is unfiled now.',
                    '{name} was deleted; {count} tracks are unfiled now.',
                    done.unfiled,
                    { name: folder.name },
                ),
            );
            props.changed(props.selected);
        } catch (err) {
            notifyError(err);
        }
    };
    return (
        <li
            role="treeitem"
            aria-level={depth + 1}
            aria-selected={props.selected}
            class={'la-folder-row' + (props.over ? ' la-over' : '')}
            style={{ paddingInlineStart: `${depth * 1.25}rem` }}
            draggable
            onDragStart={props.onDragStart}
            onDragEnd={props.onDragEnd}
            onDragOver={props.onDragOver}
            onDrop={props.onDrop}
            data-folder={folder.name}
        >
            <button type="button" class="button subtle" onClick={props.onOpen}>
                {folder.name} <span class="la-muted">({folder.track_count})</span>
            </button>
            {props.selected && (
                <span class="la-row-actions">
                    <button
                        type="button"
                        class="button subtle"
                        onClick={() => {
                            setMode(mode === 'rename' ? '' : 'rename');
                            setText(folder.name);
                        }}
                    >
                        {t('Rename')}
                    </button>
                    <button
                        type="button"
                        class="button subtle"
                        onClick={() => {
                            setMode(mode === 'add' ? '' : 'add');
                            setText('');
                        }}
                    >
                        {t('Add a sub-folder')}
                    </button>
                    <select
                        aria-label={t('Move {name} to', { name: folder.name })}
                        value=""
                        onChange={(e) => {
                            const value = (e.target as HTMLSelectElement).value;
                            if (value) props.onMove(value === '/' ? null : value);
                        }}
                    >
                        <option value="">{t('Move to…')}</option>
                        {folder.parent_id !== null && (
                            <option value="/">{t('The top level')}</option>
                        )}
                        {targets
                            .filter((f) => f.id !== folder.parent_id)
                            .map((f) => (
                                <option key={f.id} value={f.id}>
                                    {f.name}
                                </option>
                            ))}
                    </select>
                    <button
                        type="button"
                        class="button subtle"
                        onClick={() => setMode(mode === 'delete' ? '' : 'delete')}
                    >
                        {t('Delete')}
                    </button>
                </span>
            )}
            {(mode === 'rename' || mode === 'add') && (
                <form
                    class="la-inline"
                    onSubmit={(e) => {
                        e.preventDefault();
                        if (!text.trim()) return;
                        if (mode === 'rename') void rename();
                        else void props.onCreate(text.trim()).then((ok) => ok && setMode(''));
                    }}
                >
                    <input
                        aria-label={
                            mode === 'rename'
                                ? t('New name of {name}', { name: folder.name })
                                : t('Name of the sub-folder')
                        }
                        value={text}
                        maxLength={200}
                        onInput={(e) => setText((e.target as HTMLInputElement).value)}
                    />
                    <button type="submit" class="button">
                        {mode === 'rename' ? t('Rename') : t('Create')}
                    </button>
                </form>
            )}
            {mode === 'delete' && (
                <div class="confirm-bar" role="alertdialog" aria-label={t('Confirm the deletion')}>
                    <p>
                        {t(
                            'Delete {name} and its sub-folders? Their tracks stay in the library, unfiled.',
                            { name: folder.name },
                        )}
                    </p>
                    <button
                        type="button"
                        class="button la-danger-button"
                        onClick={() => void remove()}
                    >
                        {t('Delete the folder')}
                    </button>
                    <button type="button" class="button" onClick={() => setMode('')}>
                        {t('Keep it')}
                    </button>
                </div>
            )}
        </li>
    );
}

function FolderTracks(props: {
    library: LibraryAccess;
    folder: string;
    folders: FiledFolder[];
    title: string;
    changed: () => void;
}) {
    const { library, folder, folders } = props;
    const [offset, setOffset] = useState(0);
    const tracks = useLoad(
        (signal) => folderTracks(library.id, folder, { offset, limit: trackPage }, signal),
        [library.id, folder, offset],
    );
    const [chosen, setChosen] = useState<Set<string>>(new Set());
    const [target, setTarget] = useState('');
    const [error, setError] = useState<unknown>(undefined);
    const rows = useMemo(() => folderRows(folders), [folders]);

    const place = async () => {
        const ids = [...chosen];
        setError(undefined);
        try {
            let placed = 0;
            for (let at = 0; at < ids.length; at += placementLimit) {
                const answer = await placeTracks(library.id, {
                    folder_id: target === unfiled ? null : target,
                    track_ids: ids.slice(at, at + placementLimit),
                });
                placed += answer.placed;
            }
            notify(
                target === unfiled
                    ? tn('One track was unfiled.', '{count} tracks were unfiled.', placed)
                    : tn('One track was filed.', '{count} tracks were filed.', placed),
            );
            setChosen(new Set());
            props.changed();
        } catch (err) {
            setError(err);
        }
    };

    return (
        <div class="la-folder-tracks">
            <h2>{props.title}</h2>
            <Async loaded={tracks}>
                {(list) => (
                    <>
                        {list.length === 0 ? (
                            <Empty>
                                {folder === unfiled
                                    ? t('Every track is filed.')
                                    : t('No tracks are filed here.')}
                            </Empty>
                        ) : (
                            <>
                                <label class="la-check">
                                    <input
                                        type="checkbox"
                                        checked={list.every((s) => chosen.has(s.id))}
                                        onChange={(e) =>
                                            setChosen(
                                                (e.target as HTMLInputElement).checked
                                                    ? new Set(list.map((s) => s.id))
                                                    : new Set(),
                                            )
                                        }
                                    />
                                    <span>{t('Choose all on this page')}</span>
                                </label>
                                <ul class="la-tracks" aria-label={t('Tracks')}>
                                    {list.map((s) => (
                                        <li key={s.id}>
                                            <label class="la-check">
                                                <input
                                                    type="checkbox"
                                                    checked={chosen.has(s.id)}
                                                    onChange={(e) => {
                                                        const next = new Set(chosen);
                                                        if ((e.target as HTMLInputElement).checked)
                                                            next.add(s.id);
                                                        else next.delete(s.id);
                                                        setChosen(next);
                                                    }}
                                                />
                                                <span>
                                                    {s.title}{' '}
                                                    <span class="la-muted">
                                                        {[s.artist, s.album]
                                                            .filter(Boolean)
                                                            .join(' · ')}{' '}
                                                        · {duration(s.duration_ms)}
                                                    </span>
                                                </span>
                                            </label>
                                        </li>
                                    ))}
                                </ul>
                            </>
                        )}
                        <div class="la-actions">
                            <button
                                type="button"
                                class="button"
                                disabled={offset === 0}
                                onClick={() => setOffset(Math.max(0, offset - trackPage))}
                            >
                                {t('Previous')}
                            </button>
                            <button
                                type="button"
                                class="button"
                                disabled={list.length < trackPage}
                                onClick={() => setOffset(offset + trackPage)}
                            >
                                {t('Next')}
                            </button>
                        </div>
                    </>
                )}
            </Async>
            {chosen.size > 0 && (
                <form
                    class="form la-inline"
                    aria-label={t('File the chosen tracks')}
                    onSubmit={(e) => {
                        e.preventDefault();
                        if (target) void place();
                    }}
                >
                    <label>
                        <span>
                            {tn(
                                'File the chosen track in',
                                'File {count} chosen tracks in',
                                chosen.size,
                            )}
                        </span>
                        <select
                            value={target}
                            onChange={(e) => setTarget((e.target as HTMLSelectElement).value)}
                        >
                            <option value="">{t('Choose a folder')}</option>
                            {rows.map(({ folder: f, depth }) => (
                                <option key={f.id} value={f.id}>
                                    {'\u2003'.repeat(depth) + f.name}
                                </option>
                            ))}
                            <option value={unfiled}>
                                {t('Unfiled (take them out of their folder)')}
                            </option>
                        </select>
                    </label>
                    <button type="submit" class="button primary" disabled={!target}>
                        {t('File them')}
                    </button>
                </form>
            )}
            {error !== undefined && <ErrorNote error={error} />}
        </div>
    );
}
