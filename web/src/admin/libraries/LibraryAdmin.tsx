// Running libraries from the browser: the list, a new library, and one library's pages — its
// scans, settings, members, disk tree, folders, missing tracks and uploads — each offered to
// those the server lets do it (an administrator, the library's owner or manager) and left out
// for everyone else.
import { useState } from 'preact/hooks';
import { deletionLanded, session } from '../../api';
import { listUsers } from '../../api/admin';
import {
    createLibrary,
    deleteLibrary,
    libraryMembers,
    librarySettings,
    listLibraries,
    removeLibraryMember,
    setLibraryMember,
    updateLibrary,
} from '../../api/libraries';
import {
    Async,
    Empty,
    ErrorNote,
    notify,
    notifyError,
    useLoad,
    useTitle,
} from '../../components/ui';
import { date, t } from '../../i18n';
import { href, navigate, route } from '../../router';
import type { LibraryAccess } from '../../types';
import { DiskTab } from './DiskTab';
import { FoldersTab } from './FoldersTab';
import { MissingTab } from './MissingTab';
import type { LibraryMember, LibraryRole, LibrarySettings, LibraryUpdate } from './model';
import { ScansTab } from './ScansTab';
import { UploadsTab } from './UploadsTab';

export function isAdmin(): boolean {
    return session.value?.user.role === 'admin';
}

export function maintains(library: LibraryAccess): boolean {
    return library.role === 'owner' || library.role === 'manager';
}

export function when(ms: number | null): string {
    return ms ? date(ms, { dateStyle: 'medium', timeStyle: 'short' }) : t('never');
}

export function LibraryAdmin({ params }: { params: string[] }) {
    const id = params[0];
    const libraries = useLoad((signal) => listLibraries(signal), [id ?? '']);
    return (
        <Async loaded={libraries}>
            {(list) => {
                const allowed = isAdmin() || list.some(maintains);
                if (!allowed)
                    return (
                        <section class="page">
                            <h1>{t('Libraries')}</h1>
                            <ErrorNote
                                error={
                                    new Error(
                                        t(
                                            'Only an administrator or a library’s owner or manager can run libraries.',
                                        ),
                                    )
                                }
                            />
                        </section>
                    );
                if (!id) return <LibraryList libraries={list} reload={libraries.reload} />;
                const library = list.find((l) => l.id === id);
                if (!library)
                    return (
                        <section class="page">
                            <h1>{t('Libraries')}</h1>
                            <ErrorNote error={new Error(t('That library is not one of yours.'))} />
                            <p>
                                <a href={href('library-admin')}>{t('Back to the libraries')}</a>
                            </p>
                        </section>
                    );
                return (
                    <LibraryPage
                        library={library}
                        tab={params[1] ?? ''}
                        reload={libraries.reload}
                    />
                );
            }}
        </Async>
    );
}

function LibraryList({ libraries, reload }: { libraries: LibraryAccess[]; reload: () => void }) {
    useTitle(t('Libraries'));
    return (
        <section class="page la-page">
            <div class="page-head">
                <h1>{t('Libraries')}</h1>
            </div>
            {libraries.length === 0 ? (
                <Empty>{t('There are no libraries yet.')}</Empty>
            ) : (
                <ul class="la-list" aria-label={t('Libraries')}>
                    {libraries.map((l) => (
                        <li key={l.id}>
                            <a href={href('library-admin', l.id)} class="la-list-name">
                                {l.name}
                            </a>
                            <span class="la-muted">
                                {t('{role} · {visibility} · last scan finished {when}', {
                                    role: roleLabel(l.role),
                                    visibility:
                                        l.visibility === 'shared' ? t('shared') : t('private'),
                                    when: when(l.last_scan_completed_at ?? null),
                                })}
                            </span>
                        </li>
                    ))}
                </ul>
            )}
            {isAdmin() && <CreateLibrary onCreated={reload} />}
        </section>
    );
}

export function roleLabel(role: string): string {
    switch (role) {
        case 'owner':
            return t('owner');
        case 'manager':
            return t('manager');
        case 'listener':
            return t('listener');
        default:
            return role;
    }
}

function CreateLibrary({ onCreated }: { onCreated: () => void }) {
    const [name, setName] = useState('');
    const [path, setPath] = useState('');
    const [visibility, setVisibility] = useState<'private' | 'shared'>('private');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<unknown>(undefined);
    return (
        <form
            class="form la-create"
            aria-label={t('New library')}
            onSubmit={async (e) => {
                e.preventDefault();
                setBusy(true);
                setError(undefined);
                try {
                    const created = await createLibrary({
                        name: name.trim(),
                        path: path.trim(),
                        visibility,
                    });
                    onCreated();
                    navigate(
                        href('library-admin', created.library_id, 'scans') +
                            '?follow=' +
                            encodeURIComponent(created.scan_id),
                    );
                } catch (err) {
                    setError(err);
                } finally {
                    setBusy(false);
                }
            }}
        >
            <h2>{t('New library')}</h2>
            <label>
                <span>{t('Name')}</span>
                <input
                    value={name}
                    required
                    maxLength={160}
                    onInput={(e) => setName((e.target as HTMLInputElement).value)}
                />
            </label>
            <label>
                <span>{t('Folder on the server')}</span>
                <input
                    value={path}
                    required
                    placeholder="/srv/music"
                    spellcheck={false}
                    onInput={(e) => setPath((e.target as HTMLInputElement).value)}
                />
            </label>
            <label>
                <span>{t('Visibility')}</span>
                <select
                    value={visibility}
                    onChange={(e) =>
                        setVisibility((e.target as HTMLSelectElement).value as 'private' | 'shared')
                    }
                >
                    <option value="private">{t('Private: only its members see it')}</option>
                    <option value="shared">{t('Shared: every account sees it')}</option>
                </select>
            </label>
            <p class="la-muted">
                {t(
                    'The folder must exist on the server and be no other library’s. Its first scan starts at once.',
                )}
            </p>
            {error !== undefined && <ErrorNote error={error} />}
            <button type="submit" class="button primary" disabled={busy}>
                {t('Create the library')}
            </button>
        </form>
    );
}

interface Tab {
    name: string;
    label: string;
}

function tabsFor(library: LibraryAccess): Tab[] {
    const admin = isAdmin();
    const keeper = maintains(library);
    const tabs: Tab[] = [];
    if (keeper) tabs.push({ name: 'scans', label: t('Scans') });
    if (admin || library.role === 'owner') tabs.push({ name: 'settings', label: t('Settings') });
    tabs.push({ name: 'members', label: t('Members') });
    tabs.push({ name: 'disk', label: t('Disk') });
    if (keeper) tabs.push({ name: 'folders', label: t('Folders') });
    if (keeper || admin) tabs.push({ name: 'missing', label: t('Missing tracks') });
    if (keeper) tabs.push({ name: 'uploads', label: t('Uploads') });
    return tabs;
}

function LibraryPage({
    library,
    tab,
    reload,
}: {
    library: LibraryAccess;
    tab: string;
    reload: () => void;
}) {
    useTitle(library.name);
    const tabs = tabsFor(library);
    const current = tabs.find((x) => x.name === tab) ?? tabs[0]!;
    return (
        <section class="page la-page">
            <p class="la-crumb">
                <a href={href('library-admin')}>{t('Libraries')}</a>
            </p>
            <div class="page-head">
                <h1>{library.name}</h1>
            </div>
            <nav class="la-tabs" aria-label={t('Library pages')}>
                {tabs.map((x) => (
                    <a
                        key={x.name}
                        href={href('library-admin', library.id, x.name)}
                        aria-current={x === current ? 'page' : undefined}
                    >
                        {x.label}
                    </a>
                ))}
            </nav>
            <div class="la-tab">
                {current.name === 'scans' && (
                    <ScansTab
                        library={library}
                        follow={route.value.query.get('follow')}
                        reload={reload}
                    />
                )}
                {current.name === 'settings' && <SettingsTab library={library} reload={reload} />}
                {current.name === 'members' && <MembersTab library={library} />}
                {current.name === 'disk' && <DiskTab library={library} />}
                {current.name === 'folders' && <FoldersTab library={library} />}
                {current.name === 'missing' && <MissingTab library={library} />}
                {current.name === 'uploads' && <UploadsTab library={library} reload={reload} />}
            </div>
        </section>
    );
}

// ---- Settings ----

function SettingsTab({ library, reload }: { library: LibraryAccess; reload: () => void }) {
    const admin = isAdmin();
    // Where the library lives is the operator's business: the settings read is an administrator's.
    const settings = useLoad<LibrarySettings | null>(
        (signal) => (admin ? librarySettings(library.id, signal) : Promise.resolve(null)),
        [library.id, admin],
    );
    return (
        <Async loaded={settings}>
            {(s) => (
                <>
                    <SettingsForm
                        library={library}
                        settings={s}
                        reload={() => {
                            settings.reload();
                            reload();
                        }}
                    />
                    {admin && <DeleteLibrary library={library} />}
                </>
            )}
        </Async>
    );
}

function SettingsForm({
    library,
    settings,
    reload,
}: {
    library: LibraryAccess;
    settings: LibrarySettings | null;
    reload: () => void;
}) {
    const [name, setName] = useState(library.name);
    const [path, setPath] = useState(settings?.path ?? '');
    const [followLinks, setFollowLinks] = useState(settings?.follow_links ?? library.follow_links);
    const [acceptsUploads, setAcceptsUploads] = useState(
        settings?.accepts_uploads ?? library.accepts_uploads,
    );
    const [watch, setWatch] = useState(settings?.watch ?? false);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<unknown>(undefined);
    return (
        <form
            class="form la-settings"
            aria-label={t('Library settings')}
            onSubmit={async (e) => {
                e.preventDefault();
                const change: LibraryUpdate = {};
                if (name.trim() !== library.name) change.name = name.trim();
                if (settings) {
                    if (path.trim() !== settings.path) change.path = path.trim();
                    if (followLinks !== settings.follow_links) change.follow_links = followLinks;
                    if (acceptsUploads !== settings.accepts_uploads)
                        change.accepts_uploads = acceptsUploads;
                    if (watch !== settings.watch) change.watch = watch;
                }
                if (Object.keys(change).length === 0) {
                    notify(t('Nothing was changed.'));
                    return;
                }
                setBusy(true);
                setError(undefined);
                try {
                    const done = await updateLibrary(library.id, change);
                    if (done?.scan_id) {
                        notify(t('Saved. A scan was queued for the change.'));
                    } else notify(t('Saved.'));
                    reload();
                } catch (err) {
                    setError(err);
                } finally {
                    setBusy(false);
                }
            }}
        >
            <h2>{t('Settings')}</h2>
            <label>
                <span>{t('Name')}</span>
                <input
                    value={name}
                    required
                    maxLength={160}
                    onInput={(e) => setName((e.target as HTMLInputElement).value)}
                />
            </label>
            {settings ? (
                <>
                    <label>
                        <span>{t('Folder on the server')}</span>
                        <input
                            value={path}
                            required
                            spellcheck={false}
                            onInput={(e) => setPath((e.target as HTMLInputElement).value)}
                        />
                    </label>
                    <label class="la-check">
                        <input
                            type="checkbox"
                            checked={followLinks}
                            onChange={(e) => setFollowLinks((e.target as HTMLInputElement).checked)}
                        />
                        <span>{t('Follow symbolic links that stay inside the folder')}</span>
                    </label>
                    <label class="la-check">
                        <input
                            type="checkbox"
                            checked={acceptsUploads}
                            onChange={(e) =>
                                setAcceptsUploads((e.target as HTMLInputElement).checked)
                            }
                        />
                        <span>
                            {t(
                                'Accept uploaded files (they are written under .tarnwick-managed in the folder)',
                            )}
                        </span>
                    </label>
                    <label class="la-check">
                        <input
                            type="checkbox"
                            checked={watch}
                            onChange={(e) => setWatch((e.target as HTMLInputElement).checked)}
                        />
                        <span>{t('Watch the folder for changes')}</span>
                    </label>
                    <p class="la-muted">
                        {t(
                            'A new folder or links setting queues a scan. Changes are refused while the library is being scanned.',
                        )}
                    </p>
                </>
            ) : (
                <p class="la-muted">
                    {t('Its folder, links, uploads and watch are an administrator’s to change.')}
                </p>
            )}
            {error !== undefined && <ErrorNote error={error} />}
            <button type="submit" class="button primary" disabled={busy}>
                {t('Save')}
            </button>
        </form>
    );
}

function DeleteLibrary({ library }: { library: LibraryAccess }) {
    const [typed, setTyped] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<unknown>(undefined);
    return (
        <form
            class="form la-danger"
            aria-label={t('Delete the library')}
            onSubmit={async (e) => {
                e.preventDefault();
                setBusy(true);
                setError(undefined);
                try {
                    const answer = await deleteLibrary(library.id, { confirm: typed });
                    const gone = (await answer.json()) as {
                        tracks: number;
                        albums: number;
                        artists: number;
                    };
                    await deletionLanded(answer);
                    notify(
                        t(
                            '{name} was deleted: {tracks} tracks, {albums} albums and {artists} artists left the catalogue.',
                            { name: library.name, ...gone },
                        ),
                    );
                    navigate(href('library-admin'));
                } catch (err) {
                    setError(err);
                } finally {
                    setBusy(false);
                }
            }}
        >
            <h2>{t('Delete the library')}</h2>
            <p>
                {t(
                    'Its tracks, albums and artists leave the catalogue, with every playlist entry, favourite and play of them, for every member. Nothing is deleted from the disk.',
                )}
            </p>
            <label>
                <span>
                    {t('Type the library’s name, {name}, to confirm', { name: library.name })}
                </span>
                <input
                    value={typed}
                    autocomplete="off"
                    spellcheck={false}
                    onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
                />
            </label>
            {error !== undefined && <ErrorNote error={error} />}
            <button
                type="submit"
                class="button la-danger-button"
                disabled={busy || typed !== library.name}
            >
                {t('Delete {name}', { name: library.name })}
            </button>
        </form>
    );
}

// ---- Members ----

interface Account {
    id: string;
    username: string;
}

function MembersTab({ library }: { library: LibraryAccess }) {
    const admin = isAdmin();
    const members = useLoad((signal) => libraryMembers(library.id, signal), [library.id]);
    const accounts = useLoad<Account[]>(
        (signal) => (admin ? listUsers(signal) : Promise.resolve([])),
        [admin],
    );
    const [adding, setAdding] = useState('');
    const [addRole, setAddRole] = useState<'listener' | 'manager'>('listener');

    const setRole = async (userId: string, role: LibraryRole) => {
        try {
            await setLibraryMember(library.id, userId, { role });
            members.reload();
        } catch (err) {
            notifyError(err);
        }
    };
    const remove = async (member: LibraryMember) => {
        if (
            !confirm(
                t('Remove {name} from {library}? They will no longer see its music.', {
                    name: member.username,
                    library: library.name,
                }),
            )
        )
            return;
        try {
            await removeLibraryMember(library.id, member.user_id);
            notify(t('{name} is no longer a member.', { name: member.username }));
            members.reload();
        } catch (err) {
            notifyError(err);
        }
    };

    return (
        <Async loaded={members}>
            {(list) => {
                const outside = (accounts.data ?? []).filter(
                    (a) => !list.some((m) => m.user_id === a.id),
                );
                return (
                    <>
                        <h2>{t('Members')}</h2>
                        <table class="la-table">
                            <thead>
                                <tr>
                                    <th>{t('Account')}</th>
                                    <th>{t('Role')}</th>
                                    <th>{t('Member since')}</th>
                                    {admin && <th>{t('Actions')}</th>}
                                </tr>
                            </thead>
                            <tbody>
                                {list.map((m) => (
                                    <tr key={m.user_id}>
                                        <td>{m.username}</td>
                                        <td>
                                            {admin ? (
                                                <select
                                                    aria-label={t('Role of {name}', {
                                                        name: m.username,
                                                    })}
                                                    value={m.role}
                                                    onChange={(e) =>
                                                        void setRole(
                                                            m.user_id,
                                                            (e.target as HTMLSelectElement)
                                                                .value as LibraryRole,
                                                        )
                                                    }
                                                >
                                                    {m.role === 'owner' && (
                                                        <option value="owner">{t('owner')}</option>
                                                    )}
                                                    <option value="manager">{t('manager')}</option>
                                                    <option value="listener">
                                                        {t('listener')}
                                                    </option>
                                                </select>
                                            ) : (
                                                roleLabel(m.role)
                                            )}
                                        </td>
                                        <td>{when(m.created_at)}</td>
                                        {admin && (
                                            <td>
                                                {/* The owner stays: a library always has one. */}
                                                {m.role !== 'owner' && (
                                                    <button
                                                        type="button"
                                                        class="button subtle"
                                                        onClick={() => void remove(m)}
                                                    >
                                                        {t('Remove {name}', { name: m.username })}
                                                    </button>
                                                )}
                                            </td>
                                        )}
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                        <p class="la-muted">
                            {t(
                                'A manager scans, files, uploads and purges; a listener plays. Only an administrator changes who is in.',
                            )}
                        </p>
                        {admin && outside.length > 0 && (
                            <form
                                class="form la-inline"
                                aria-label={t('Add a member')}
                                onSubmit={(e) => {
                                    e.preventDefault();
                                    if (adding)
                                        void setRole(adding, addRole).then(() => setAdding(''));
                                }}
                            >
                                <label>
                                    <span>{t('Account')}</span>
                                    <select
                                        value={adding}
                                        onChange={(e) =>
                                            setAdding((e.target as HTMLSelectElement).value)
                                        }
                                    >
                                        <option value="">{t('Choose an account')}</option>
                                        {outside.map((a) => (
                                            <option key={a.id} value={a.id}>
                                                {a.username}
                                            </option>
                                        ))}
                                    </select>
                                </label>
                                <label>
                                    <span>{t('Role')}</span>
                                    <select
                                        value={addRole}
                                        onChange={(e) =>
                                            setAddRole(
                                                (e.target as HTMLSelectElement).value as
                                                    'listener' | 'manager',
                                            )
                                        }
                                    >
                                        <option value="listener">{t('listener')}</option>
                                        <option value="manager">{t('manager')}</option>
                                    </select>
                                </label>
                                <button type="submit" class="button" disabled={!adding}>
                                    {t('Add')}
                                </button>
                            </form>
                        )}
                    </>
                );
            }}
        </Async>
    );
}
