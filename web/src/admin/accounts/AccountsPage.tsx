// Accounts, for administrators: the list, a new account (with a web password, or for the
// identity provider), and per account its role and state, a web password, the Subsonic password,
// the link to the provider (an invitation, a subject, an unlink) and its deletion, which says
// first what goes with the account. In the provider-only mode the password ways are not offered.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { deletionLanded, errorMessage, session } from '../../api';
import {
    createUser,
    deleteUser,
    issueOidcInvitation,
    linkOidcSubject,
    listUsers,
    revokeSubsonicCredential,
    setSubsonicCredential,
    unlinkOidc,
    updateUser,
} from '../../api/admin';
import { signInMethods } from '../../api/auth';
import { listLibraries, setLibraryMember } from '../../api/libraries';
import { Async, notify, useLoad, useTitle } from '../../components/ui';
import { date, t } from '../../i18n';
import type { OidcInvitationResponse, SignInMethods, UserItem } from '../../types';
import { FormProblem, ShownOnce } from '../../components/form';

// The server refuses shorter passwords (counted in bytes of UTF-8).
const minPassword = 12;

function tooShort(password: string): boolean {
    return new TextEncoder().encode(password).length < minPassword;
}

interface Loaded {
    users: UserItem[];
    methods: SignInMethods;
}

export function AccountsPage() {
    useTitle(t('Accounts'));
    const loaded = useLoad(async (signal): Promise<Loaded> => {
        const [users, methods] = await Promise.all([listUsers(signal), signInMethods(signal)]);
        return { users, methods };
    }, []);
    return (
        <section class="page admin-accounts" aria-labelledby="admin-accounts-title">
            <div class="page-head">
                <h1 id="admin-accounts-title">{t('Accounts')}</h1>
            </div>
            <Async loaded={loaded}>
                {({ users, methods }) => (
                    <Accounts users={users} methods={methods} reload={loaded.reload} />
                )}
            </Async>
        </section>
    );
}

function providerOnly(methods: SignInMethods): boolean {
    return !methods.password && methods.oidc !== null;
}

function Accounts({
    users,
    methods,
    reload,
}: {
    users: UserItem[];
    methods: SignInMethods;
    reload: () => void;
}) {
    const [open, setOpen] = useState<string | null>(null);
    const only = providerOnly(methods);
    return (
        <>
            {only && (
                <p class="admin-mode card" role="note">
                    {t(
                        'Provider-only mode is on: everyone signs in through {provider}. Web passwords are off, and a new account is linked to its person through an invitation.',
                        { provider: methods.oidc?.name ?? '' },
                    )}
                </p>
            )}
            <CreateAccount methods={methods} onCreated={reload} />
            <h2 class="admin-subtitle">
                {t('Accounts on this server: {count}', { count: users.length })}
            </h2>
            <ul class="admin-account-list">
                {users.map((user) => (
                    <li key={user.id} class="admin-account card">
                        <div class="admin-account-head">
                            <div>
                                <strong class="admin-account-name">{user.username}</strong>
                                {user.id === session.value?.user.id && (
                                    <span class="admin-badge">{t('you')}</span>
                                )}
                                <span class="admin-badge">
                                    {user.role === 'admin' ? t('Administrator') : t('Listener')}
                                </span>
                                {user.disabled && (
                                    <span class="admin-badge admin-badge-off">{t('Disabled')}</span>
                                )}
                                {user.has_subsonic_credential && (
                                    <span class="admin-badge">{t('Subsonic password set')}</span>
                                )}
                                {user.oidc && (
                                    <span class="admin-badge">{t('Linked to the provider')}</span>
                                )}
                            </div>
                            <button
                                type="button"
                                class="button"
                                aria-expanded={open === user.id}
                                aria-label={t('Manage {name}', { name: user.username })}
                                onClick={() => setOpen(open === user.id ? null : user.id)}
                            >
                                {open === user.id ? t('Close') : t('Manage')}
                            </button>
                        </div>
                        {open === user.id && (
                            <AccountEditor
                                user={user}
                                methods={methods}
                                onChanged={reload}
                                onDeleted={() => {
                                    setOpen(null);
                                    reload();
                                }}
                            />
                        )}
                    </li>
                ))}
            </ul>
        </>
    );
}

/** A small form with its own busy state and its own error line. */
function useAction() {
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    const run = async (work: () => Promise<void>) => {
        setProblem(null);
        setBusy(true);
        try {
            await work();
        } catch (error) {
            setProblem(errorMessage(error));
        } finally {
            setBusy(false);
        }
    };
    return { busy, problem, setProblem, run };
}

function CreateAccount({ methods, onCreated }: { methods: SignInMethods; onCreated: () => void }) {
    const only = providerOnly(methods);
    const [username, setUsername] = useState('');
    const [role, setRole] = useState<'user' | 'admin'>('user');
    const [way, setWay] = useState<'password' | 'provider'>(only ? 'provider' : 'password');
    const [password, setPassword] = useState('');
    const [again, setAgain] = useState('');
    const [subject, setSubject] = useState('');
    const action = useAction();
    const byProvider = only || way === 'provider';
    // The libraries the new account joins as a listener: without one it has no music to see.
    const libraries = useLoad((signal) => listLibraries(signal), []);
    const [joins, setJoins] = useState<string[]>([]);
    return (
        <section class="card admin-section" aria-labelledby="admin-create-title">
            <h2 id="admin-create-title">{t('New account')}</h2>
            <form
                class="form narrow"
                onSubmit={(e) => {
                    e.preventDefault();
                    const name = username.trim();
                    if (!name) return action.setProblem(t('Enter a user name.'));
                    if (!byProvider) {
                        if (!password) return action.setProblem(t('Enter the password twice.'));
                        if (tooShort(password))
                            return action.setProblem(
                                t('A password needs at least {count} characters.', {
                                    count: minPassword,
                                }),
                            );
                        if (password !== again)
                            return action.setProblem(t('The two passwords differ.'));
                    }
                    void action.run(async () => {
                        const made = await createUser({
                            username: name,
                            role,
                            oidc_subject: byProvider ? subject.trim() || undefined : undefined,
                            web_password: byProvider ? undefined : password,
                        });
                        for (const library of joins)
                            await setLibraryMember(library, made.id, { role: 'listener' });
                        setJoins([]);
                        setUsername('');
                        setPassword('');
                        setAgain('');
                        setSubject('');
                        notify(t('The account {name} was created.', { name }));
                        onCreated();
                    });
                }}
            >
                <label>
                    <span>{t('User name')}</span>
                    <input
                        autocomplete="off"
                        value={username}
                        disabled={action.busy}
                        onInput={(e) => setUsername((e.target as HTMLInputElement).value)}
                    />
                </label>
                <label>
                    <span>{t('Role')}</span>
                    <select
                        value={role}
                        disabled={action.busy}
                        onChange={(e) =>
                            setRole((e.target as HTMLSelectElement).value as 'user' | 'admin')
                        }
                    >
                        <option value="user">{t('Listener')}</option>
                        <option value="admin">{t('Administrator')}</option>
                    </select>
                </label>
                {(libraries.data?.length ?? 0) > 0 && (
                    <fieldset class="admin-choice">
                        <legend>{t('Libraries it joins')}</legend>
                        {libraries.data!.map((library) => (
                            <label class="check" key={library.id}>
                                <input
                                    type="checkbox"
                                    checked={joins.includes(library.id)}
                                    disabled={action.busy}
                                    onChange={(e) =>
                                        setJoins(
                                            (e.target as HTMLInputElement).checked
                                                ? [...joins, library.id]
                                                : joins.filter((id) => id !== library.id),
                                        )
                                    }
                                />
                                <span>{library.name}</span>
                            </label>
                        ))}
                        <small class="hint">
                            {t(
                                'An account sees the music of the libraries it is a member of; one with none sees nothing until an administrator adds it to one.',
                            )}
                        </small>
                    </fieldset>
                )}
                {methods.oidc && !only && (
                    <fieldset class="admin-choice">
                        <legend>{t('Signs in with')}</legend>
                        <label class="check">
                            <input
                                type="radio"
                                name="admin-way"
                                checked={way === 'password'}
                                onChange={() => setWay('password')}
                            />
                            <span>{t('A password')}</span>
                        </label>
                        <label class="check">
                            <input
                                type="radio"
                                name="admin-way"
                                checked={way === 'provider'}
                                onChange={() => setWay('provider')}
                            />
                            <span>
                                {t('The identity provider ({provider})', {
                                    provider: methods.oidc.name,
                                })}
                            </span>
                        </label>
                    </fieldset>
                )}
                {byProvider ? (
                    <>
                        <label>
                            <span>{t('Subject at the provider (optional)')}</span>
                            <input
                                autocomplete="off"
                                value={subject}
                                disabled={action.busy}
                                onInput={(e) => setSubject((e.target as HTMLInputElement).value)}
                            />
                        </label>
                        <small class="hint">
                            {t(
                                'Without it, send the person an invitation link once the account exists.',
                            )}
                        </small>
                    </>
                ) : (
                    <>
                        <label>
                            <span>{t('Password')}</span>
                            <input
                                type="password"
                                autocomplete="new-password"
                                value={password}
                                disabled={action.busy}
                                onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                            />
                        </label>
                        <small class="hint">
                            {t('At least {count} characters.', { count: minPassword })}
                        </small>
                        <label>
                            <span>{t('Password again')}</span>
                            <input
                                type="password"
                                autocomplete="new-password"
                                value={again}
                                disabled={action.busy}
                                onInput={(e) => setAgain((e.target as HTMLInputElement).value)}
                            />
                        </label>
                    </>
                )}
                <FormProblem text={action.problem} />
                <div class="actions">
                    <button type="submit" class="button primary" disabled={action.busy}>
                        {t('Create the account')}
                    </button>
                </div>
            </form>
        </section>
    );
}

function Part({ title, children }: { title: string; children: ComponentChildren }) {
    return (
        <div class="admin-part">
            <h3>{title}</h3>
            {children}
        </div>
    );
}

function AccountEditor(props: {
    user: UserItem;
    methods: SignInMethods;
    onChanged: () => void;
    onDeleted: () => void;
}) {
    const { user, methods } = props;
    const self = user.id === session.value?.user.id;
    const only = providerOnly(methods);
    return (
        <div class="admin-editor">
            <RoleAndState user={user} self={self} onChanged={props.onChanged} />
            {!only && <WebPassword user={user} />}
            <SubsonicPassword user={user} onChanged={props.onChanged} />
            {methods.oidc && (
                <ProviderLink
                    user={user}
                    provider={methods.oidc.name}
                    onChanged={props.onChanged}
                />
            )}
            {!self && <Deletion user={user} onDeleted={props.onDeleted} />}
        </div>
    );
}

function RoleAndState({
    user,
    self,
    onChanged,
}: {
    user: UserItem;
    self: boolean;
    onChanged: () => void;
}) {
    const [role, setRole] = useState(user.role);
    const action = useAction();
    const patch = (body: Record<string, unknown>, done: string) =>
        action.run(async () => {
            await updateUser(user.username, body);
            notify(done);
            onChanged();
        });
    return (
        <Part title={t('Role and state')}>
            {user.role_managed_by_provider ? (
                <p class="hint">
                    {t(
                        'The identity provider sets this account’s role through its administrators’ group.',
                    )}
                </p>
            ) : (
                <form
                    class="controls"
                    onSubmit={(e) => {
                        e.preventDefault();
                        void patch(
                            { role },
                            t('The role of {name} was changed.', { name: user.username }),
                        );
                    }}
                >
                    <label>
                        <span>{t('Role of {name}', { name: user.username })}</span>
                        <select
                            value={role}
                            disabled={action.busy}
                            onChange={(e) =>
                                setRole((e.target as HTMLSelectElement).value as UserItem['role'])
                            }
                        >
                            <option value="user">{t('Listener')}</option>
                            <option value="admin">{t('Administrator')}</option>
                        </select>
                    </label>
                    <button
                        type="submit"
                        class="button"
                        disabled={action.busy || role === user.role}
                    >
                        {t('Save the role')}
                    </button>
                </form>
            )}
            {!self && (
                <p>
                    {user.disabled
                        ? t(
                              'This account is disabled: it cannot sign in, and its sessions and tokens do not work.',
                          )
                        : t('This account is active.')}{' '}
                    <button
                        type="button"
                        class="button"
                        disabled={action.busy}
                        onClick={() =>
                            void patch(
                                { disabled: !user.disabled },
                                user.disabled
                                    ? t('{name} was enabled.', { name: user.username })
                                    : t('{name} was disabled.', { name: user.username }),
                            )
                        }
                    >
                        {user.disabled
                            ? t('Enable {name}', { name: user.username })
                            : t('Disable {name}', { name: user.username })}
                    </button>
                </p>
            )}
            <FormProblem text={action.problem} />
        </Part>
    );
}

function WebPassword({ user }: { user: UserItem }) {
    const [password, setPassword] = useState('');
    const action = useAction();
    return (
        <Part title={t('Web password')}>
            <form
                class="controls"
                onSubmit={(e) => {
                    e.preventDefault();
                    if (!password) return action.setProblem(t('Enter the new password.'));
                    if (tooShort(password))
                        return action.setProblem(
                            t('A password needs at least {count} characters.', {
                                count: minPassword,
                            }),
                        );
                    void action.run(async () => {
                        await updateUser(user.username, { web_password: password });
                        setPassword('');
                        notify(t('The web password of {name} was set.', { name: user.username }));
                    });
                }}
            >
                <label>
                    <span>{t('New web password for {name}', { name: user.username })}</span>
                    <input
                        type="password"
                        autocomplete="new-password"
                        value={password}
                        disabled={action.busy}
                        onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button" disabled={action.busy}>
                    {t('Set the web password')}
                </button>
            </form>
            <FormProblem text={action.problem} />
        </Part>
    );
}

function SubsonicPassword({ user, onChanged }: { user: UserItem; onChanged: () => void }) {
    const [password, setPassword] = useState('');
    const [key, setKey] = useState<string | null>(null);
    const action = useAction();
    return (
        <Part title={t('Subsonic password')}>
            <p class="hint">
                {user.has_subsonic_credential
                    ? t(
                          'Subsonic players sign in as {name} with the Subsonic password set for it.',
                          { name: user.username },
                      )
                    : t('No Subsonic password is set: Subsonic players cannot sign in as {name}.', {
                          name: user.username,
                      })}
            </p>
            <form
                class="controls"
                onSubmit={(e) => {
                    e.preventDefault();
                    if (!password) return action.setProblem(t('Enter the Subsonic password.'));
                    if (tooShort(password))
                        return action.setProblem(
                            t('A password needs at least {count} characters.', {
                                count: minPassword,
                            }),
                        );
                    void action.run(async () => {
                        const answer = await setSubsonicCredential(user.username, { password });
                        setPassword('');
                        setKey(answer.api_key);
                        notify(
                            t('The Subsonic password of {name} was set.', { name: user.username }),
                        );
                        onChanged();
                    });
                }}
            >
                <label>
                    <span>{t('New Subsonic password for {name}', { name: user.username })}</span>
                    <input
                        type="password"
                        autocomplete="new-password"
                        value={password}
                        disabled={action.busy}
                        onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button" disabled={action.busy}>
                    {t('Set the Subsonic password')}
                </button>
                {user.has_subsonic_credential && (
                    <button
                        type="button"
                        class="button danger"
                        disabled={action.busy}
                        onClick={() =>
                            void action.run(async () => {
                                await revokeSubsonicCredential(user.username);
                                setKey(null);
                                notify(
                                    t('The Subsonic password of {name} was revoked.', {
                                        name: user.username,
                                    }),
                                );
                                onChanged();
                            })
                        }
                    >
                        {t('Revoke the Subsonic password')}
                    </button>
                )}
            </form>
            {key && (
                <ShownOnce
                    label={t('API key')}
                    value={key}
                    note={t(
                        'Players that take an API key instead of the password can use this one. It is shown only now.',
                    )}
                />
            )}
            <FormProblem text={action.problem} />
        </Part>
    );
}

function ProviderLink({
    user,
    provider,
    onChanged,
}: {
    user: UserItem;
    provider: string;
    onChanged: () => void;
}) {
    const [subject, setSubject] = useState('');
    const [invitation, setInvitation] = useState<OidcInvitationResponse | null>(null);
    const action = useAction();
    return (
        <Part title={t('Identity provider ({provider})', { provider })}>
            {user.oidc ? (
                <p>
                    {t('Linked to the subject {subject} since {date}.', {
                        subject: user.oidc.subject,
                        date: date(user.oidc.linked_at),
                    })}{' '}
                    <button
                        type="button"
                        class="button"
                        disabled={action.busy}
                        onClick={() =>
                            void action.run(async () => {
                                await unlinkOidc(user.username);
                                notify(
                                    t('{name} is no longer linked to the provider.', {
                                        name: user.username,
                                    }),
                                );
                                onChanged();
                            })
                        }
                    >
                        {t('Unlink')}
                    </button>
                </p>
            ) : (
                <>
                    <p class="hint">
                        {t(
                            'Not linked. Send the person an invitation link, or link the subject the provider gives them.',
                        )}
                    </p>
                    <div class="controls">
                        <button
                            type="button"
                            class="button"
                            disabled={action.busy}
                            onClick={() =>
                                void action.run(async () => {
                                    setInvitation(await issueOidcInvitation(user.username));
                                })
                            }
                        >
                            {t('Create an invitation link')}
                        </button>
                    </div>
                    <form
                        class="controls"
                        onSubmit={(e) => {
                            e.preventDefault();
                            if (!subject.trim()) return action.setProblem(t('Enter the subject.'));
                            void action.run(async () => {
                                await linkOidcSubject(user.username, { subject: subject.trim() });
                                setSubject('');
                                notify(
                                    t('{name} is linked to the provider.', { name: user.username }),
                                );
                                onChanged();
                            });
                        }}
                    >
                        <label>
                            <span>
                                {t('Subject at the provider for {name}', { name: user.username })}
                            </span>
                            <input
                                autocomplete="off"
                                value={subject}
                                disabled={action.busy}
                                onInput={(e) => setSubject((e.target as HTMLInputElement).value)}
                            />
                        </label>
                        <button type="submit" class="button" disabled={action.busy}>
                            {t('Link')}
                        </button>
                    </form>
                </>
            )}
            {user.created_by_provider && user.oidc && (
                <p class="hint">
                    {t(
                        'This account was made for the provider: unlinked, it has no way in until it is given a web password.',
                    )}
                </p>
            )}
            {invitation && (
                <ShownOnce
                    label={t('Invitation link')}
                    value={invitation.address}
                    note={t(
                        'Give it to the person; signing in through it links their identity to {name}. It works once, until {date}, and is shown only now.',
                        {
                            name: user.username,
                            date: date(invitation.expires_at, {
                                dateStyle: 'medium',
                                timeStyle: 'short',
                            }),
                        },
                    )}
                />
            )}
            <FormProblem text={action.problem} />
        </Part>
    );
}

function Deletion({ user, onDeleted }: { user: UserItem; onDeleted: () => void }) {
    const [asking, setAsking] = useState(false);
    const action = useAction();
    return (
        <Part title={t('Deletion')}>
            {asking ? (
                <div class="confirm-bar" role="alertdialog" aria-label={t('Confirm the deletion')}>
                    <p>
                        {t(
                            'Delete {name}? Its playlists and smart playlists, favourites, ratings, play history, bookmarks, queue, shares, podcasts, radio stations, devices, sign-ins, API tokens, Subsonic password and scrobbling links go with it, and cannot be brought back. The music files and the libraries stay.',
                            { name: user.username },
                        )}
                    </p>
                    <button
                        type="button"
                        class="button danger"
                        disabled={action.busy}
                        onClick={() =>
                            void action.run(async () => {
                                const answer = await deleteUser(user.username);
                                await deletionLanded(answer);
                                notify(
                                    t('The account {name} was deleted.', { name: user.username }),
                                );
                                onDeleted();
                            })
                        }
                    >
                        {t('Delete the account')}
                    </button>
                    <button type="button" class="button" onClick={() => setAsking(false)}>
                        {t('Keep it')}
                    </button>
                </div>
            ) : (
                <p>
                    <button type="button" class="button danger" onClick={() => setAsking(true)}>
                        {t('Delete {name}…', { name: user.username })}
                    </button>
                </p>
            )}
            <p class="hint">
                {t(
                    'An account that owns a library cannot be deleted: give the library another owner or delete it first.',
                )}
            </p>
            <FormProblem text={action.problem} />
        </Part>
    );
}
