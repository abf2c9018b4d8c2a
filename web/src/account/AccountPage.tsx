// My account: the web password, API tokens, the Subsonic password, scrobbling links with the
// uncertain queue, the transcoding profile and the identity-provider link. Loaded on first visit.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, deviceName, errorMessage, session } from '../api';
import {
    authorizeLastFm,
    changePassword,
    createOwnToken,
    deleteTranscodingProfile,
    discardUncertainScrobble,
    endOtherSessions,
    linkScrobbling,
    listOwnTokens,
    ownOidcLink,
    ownSubsonicCredential,
    retryUncertainScrobble,
    revokeOwnSubsonicCredential,
    revokeOwnToken,
    scrobbleDestinations,
    scrobbleLinks,
    setOwnSubsonicCredential,
    setTranscodingProfile,
    transcodingProfiles,
    uncertainScrobbles,
    unlinkOwnOidc,
    unlinkScrobbling,
} from '../api/account';
import { setSubsonicCredential } from '../api/admin';
import { signInMethods, startOidc } from '../api/auth';
import { Async, Empty, ErrorNote, notify, notifyError, useLoad, useTitle } from '../components/ui';
import { profileChanged } from '../player/engine';
import type { ScrobbleDestination, SubsonicCredentialStatus, TranscodingProfiles } from '../types';
import { healthWords, providerNames, scopeChoices, failureWords } from './words';
import { LanguageChoice } from './Language';
import { followProvider } from '../auth/oidc';
import { route } from '../router';
import { PlaybackChoice } from './Playback';
import { date, list as listOf, t, tn, tx } from '../i18n';
import { FormProblem, ShownOnce } from '../components/form';

export function AccountPage() {
    useTitle(t('My account'));
    const user = session.value?.user;
    // "#/account?section=scrobbling" (the server's /settings/scrobbling) opens at that section.
    const section = route.value.query.get('section');
    useEffect(() => {
        if (section) document.getElementById('acc-' + section)?.scrollIntoView({ block: 'start' });
    }, [section]);
    return (
        <section class="page account" aria-labelledby="account-title">
            <div class="page-head">
                <h1 id="account-title">{t('My account')}</h1>
                {user && (
                    <p class="hint">
                        {user.role === 'admin'
                            ? tx('Signed in as {name} (administrator)', {
                                  name: <strong>{user.username}</strong>,
                              })
                            : tx('Signed in as {name}', { name: <strong>{user.username}</strong> })}
                    </p>
                )}
            </div>
            <WebPassword />
            <Tokens />
            <SubsonicPassword />
            <Scrobbling />
            <Transcoding />
            <PlaybackChoice />
            <ProviderLink />
            <LanguageChoice />
        </section>
    );
}

function Section({
    id,
    title,
    children,
}: {
    id: string;
    title: string;
    children: preact.ComponentChildren;
}) {
    return (
        <section class="account-section card" aria-labelledby={id}>
            <h2 id={id}>{title}</h2>
            {children}
        </section>
    );
}

// ---- Web password ----

function WebPassword() {
    const user = session.value?.user;
    const [current, setCurrent] = useState('');
    const [first, setFirst] = useState('');
    const [second, setSecond] = useState('');
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    if (!user) return null;
    return (
        <Section id="acc-password" title={t('Web password')}>
            <form
                class="form narrow"
                onSubmit={async (e) => {
                    e.preventDefault();
                    setProblem(null);
                    if (!current) return setProblem(t('Enter your current password.'));
                    if (first !== second) return setProblem(t('The two passwords differ.'));
                    if (!first) return setProblem(t('Enter the new password twice.'));
                    setBusy(true);
                    try {
                        await changePassword({ current_password: current, new_password: first });
                        setCurrent('');
                        setFirst('');
                        setSecond('');
                        notify(t('The web password was changed.'));
                    } catch (error) {
                        setProblem(errorMessage(error));
                    } finally {
                        setBusy(false);
                    }
                }}
            >
                <p class="hint">
                    {t('Changing it signs out your other devices; this one stays signed in.')}
                </p>
                <PasswordField
                    label={t('Current password')}
                    autocomplete="current-password"
                    value={current}
                    disabled={busy}
                    onValue={setCurrent}
                />
                <PasswordField
                    label={t('New password')}
                    autocomplete="new-password"
                    value={first}
                    disabled={busy}
                    onValue={setFirst}
                />
                <PasswordField
                    label={t('New password again')}
                    autocomplete="new-password"
                    value={second}
                    disabled={busy}
                    onValue={setSecond}
                />
                <FormProblem text={problem} />
                <div class="actions">
                    <button type="submit" class="button primary" disabled={busy}>
                        {t('Change the password')}
                    </button>
                </div>
            </form>
            <OtherSessions />
        </Section>
    );
}

function PasswordField(props: {
    label: string;
    autocomplete: 'current-password' | 'new-password';
    value: string;
    disabled: boolean;
    onValue: (value: string) => void;
}) {
    return (
        <label>
            <span>{props.label}</span>
            <input
                type="password"
                autocomplete={props.autocomplete}
                value={props.value}
                disabled={props.disabled}
                onInput={(e) => props.onValue((e.target as HTMLInputElement).value)}
            />
        </label>
    );
}

function OtherSessions() {
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    return (
        <div class="actions">
            <button
                type="button"
                class="button subtle"
                disabled={busy}
                onClick={async () => {
                    setProblem(null);
                    setBusy(true);
                    try {
                        const answer = await endOtherSessions();
                        notify(
                            tn(
                                'Signed out {count} other session.',
                                'Signed out {count} other sessions.',
                                answer.ended,
                            ),
                        );
                    } catch (error) {
                        setProblem(errorMessage(error));
                    } finally {
                        setBusy(false);
                    }
                }}
            >
                {t('Sign out my other devices')}
            </button>
            <FormProblem text={problem} />
        </div>
    );
}

// ---- API tokens ----

function Tokens() {
    const tokens = useLoad((signal) => listOwnTokens(signal), []);
    const [name, setName] = useState('');
    const [scope, setScope] = useState(scopeChoices[0]!.value);
    const [secret, setSecret] = useState<string | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const admin = session.value?.user.role === 'admin';
    return (
        <Section id="acc-tokens" title={t('API tokens')}>
            <p class="hint">
                {t(
                    'A token lets a script or another program use your account through the API. It is shown once, when it is made.',
                )}
            </p>
            <form
                class="controls token-form"
                onSubmit={async (e) => {
                    e.preventDefault();
                    setProblem(null);
                    if (!name.trim())
                        return setProblem(t('Name the token after what will use it.'));
                    try {
                        const made = await createOwnToken({
                            name: name.trim(),
                            scopes: scopeChoices.find((c) => c.value === scope)!.scopes,
                        });
                        setSecret(made.secret);
                        setName('');
                        tokens.reload();
                    } catch (error) {
                        setProblem(errorMessage(error));
                    }
                }}
            >
                <label>
                    <span>{t('Name')}</span>
                    <input
                        type="text"
                        value={name}
                        onInput={(e) => setName((e.target as HTMLInputElement).value)}
                    />
                </label>
                <label>
                    <span>{t('Allows')}</span>
                    <select
                        value={scope}
                        onChange={(e) => setScope((e.target as HTMLSelectElement).value)}
                    >
                        {scopeChoices
                            .filter((c) => admin || !c.scopes.includes('admin'))
                            .map((c) => (
                                <option key={c.value} value={c.value}>
                                    {c.label}
                                </option>
                            ))}
                    </select>
                </label>
                <button type="submit" class="button primary">
                    {t('Create a token')}
                </button>
            </form>
            <FormProblem text={problem} />
            {secret && (
                <ShownOnce
                    label={t('New token:')}
                    value={secret}
                    note={t('Copy it now: it is not shown again.')}
                />
            )}
            <Async loaded={tokens}>
                {(list) => {
                    const live = list.filter((t) => t.revoked_at === null);
                    return live.length === 0 ? (
                        <Empty>{t('No tokens.')}</Empty>
                    ) : (
                        <table class="account-table" aria-label={t('Tokens')}>
                            <thead>
                                <tr>
                                    <th scope="col">{t('Name')}</th>
                                    <th scope="col">{t('Allows')}</th>
                                    <th scope="col">{t('Created')}</th>
                                    <th scope="col">{t('Last used')}</th>
                                    <th scope="col">
                                        <span class="visually-hidden">{t('Actions')}</span>
                                    </th>
                                </tr>
                            </thead>
                            <tbody>
                                {live.map((token) => (
                                    <tr key={token.id}>
                                        <td>{token.name}</td>
                                        <td>{scopeLabel(token.scopes)}</td>
                                        <td>{date(token.created_at)}</td>
                                        <td>
                                            {token.last_used_at
                                                ? date(token.last_used_at, {
                                                      dateStyle: 'medium',
                                                      timeStyle: 'short',
                                                  })
                                                : t('Never')}
                                        </td>
                                        <td>
                                            <button
                                                type="button"
                                                class="button subtle danger"
                                                aria-label={t('Revoke {name}', {
                                                    name: token.name,
                                                })}
                                                onClick={async () => {
                                                    if (
                                                        !confirm(
                                                            t(
                                                                'Revoke the token “{name}”? Whatever uses it stops working.',
                                                                { name: token.name },
                                                            ),
                                                        )
                                                    )
                                                        return;
                                                    try {
                                                        await revokeOwnToken(token.id);
                                                        notify(
                                                            t('{name} revoked.', {
                                                                name: token.name,
                                                            }),
                                                        );
                                                    } catch (error) {
                                                        notifyError(error);
                                                    }
                                                    tokens.reload();
                                                }}
                                            >
                                                {t('Revoke')}
                                            </button>
                                        </td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    );
                }}
            </Async>
        </Section>
    );
}

function scopeLabel(scopes: string[]): string {
    if (scopes.length === 0 || scopes.includes('admin')) return t('Everything');
    if (scopes.includes('write')) return t('Reading and changing');
    return t('Reading only');
}

// ---- Subsonic password ----

function SubsonicPassword() {
    const status = useLoad(
        (signal) =>
            ownSubsonicCredential(signal).catch((error) => {
                if (error instanceof ApiError && error.status === 409) return 'off' as const;
                throw error;
            }),
        [],
    );
    const user = session.value?.user;
    const [password, setPassword] = useState('');
    const [key, setKey] = useState<string | null>(null);
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    return (
        <Section id="acc-subsonic" title={t('Subsonic password')}>
            <Async loaded={status}>
                {(s) => {
                    if (s === 'off')
                        return (
                            <p class="hint">
                                {t('The Subsonic API is turned off on this server.')}
                            </p>
                        );
                    const present = s !== null && s !== undefined;
                    const canSet = present || user?.role === 'admin';
                    return (
                        <>
                            <p class="hint">
                                {tx(
                                    'Players that speak Subsonic sign in with the server’s address ({address}), your user name {name} and this password — not your web password. Players that take an API key can use the key shown after setting it.',
                                    {
                                        address:
                                            location.origin +
                                            new URL('.', location.href).pathname.replace(/\/$/, ''),
                                        name: <strong>{user?.username}</strong>,
                                    },
                                )}
                            </p>
                            <p>
                                {present
                                    ? t('Set on {date}.', {
                                          date: date((s as SubsonicCredentialStatus).updated_at),
                                      })
                                    : t('No Subsonic password is set.')}
                            </p>
                            {canSet ? (
                                <form
                                    class="controls"
                                    onSubmit={async (e) => {
                                        e.preventDefault();
                                        setProblem(null);
                                        if (!password)
                                            return setProblem(
                                                t('Enter the password the players will use.'),
                                            );
                                        setBusy(true);
                                        try {
                                            if (present) {
                                                const answer = await setOwnSubsonicCredential({
                                                    password,
                                                });
                                                setKey(answer.api_key);
                                            } else {
                                                const answer = await setSubsonicCredential(
                                                    user!.username,
                                                    { password },
                                                );
                                                if (answer?.api_key) setKey(answer.api_key);
                                            }
                                            setPassword('');
                                            notify(t('The Subsonic password was set.'));
                                            status.reload();
                                        } catch (error) {
                                            setProblem(errorMessage(error));
                                        } finally {
                                            setBusy(false);
                                        }
                                    }}
                                >
                                    <label>
                                        <span>
                                            {present
                                                ? t('New password for players')
                                                : t('Password for players')}
                                        </span>
                                        <input
                                            type="password"
                                            autocomplete="new-password"
                                            value={password}
                                            disabled={busy}
                                            onInput={(e) =>
                                                setPassword((e.target as HTMLInputElement).value)
                                            }
                                        />
                                    </label>
                                    <button type="submit" class="button primary" disabled={busy}>
                                        {present ? t('Replace') : t('Set')}
                                    </button>
                                    {present && (
                                        <button
                                            type="button"
                                            class="button subtle danger"
                                            onClick={async () => {
                                                if (
                                                    !confirm(
                                                        t(
                                                            'Revoke the Subsonic password? Players using it stop working.',
                                                        ),
                                                    )
                                                )
                                                    return;
                                                try {
                                                    await revokeOwnSubsonicCredential();
                                                    setKey(null);
                                                    notify(t('The Subsonic password was revoked.'));
                                                } catch (error) {
                                                    notifyError(error);
                                                }
                                                status.reload();
                                            }}
                                        >
                                            {t('Revoke')}
                                        </button>
                                    )}
                                </form>
                            ) : (
                                <p class="hint">
                                    {t(
                                        'An administrator sets the first Subsonic password of an account; after that you can replace it here.',
                                    )}
                                </p>
                            )}
                            <FormProblem text={problem} />
                            {key && (
                                <ShownOnce
                                    label={t('API key:')}
                                    value={key}
                                    note={t(
                                        'For players that sign in with a key. It is not shown again.',
                                    )}
                                />
                            )}
                        </>
                    );
                }}
            </Async>
        </Section>
    );
}

// ---- Scrobbling ----

function Scrobbling() {
    // Back from Last.fm: the server sends the browser here once the link is made.
    const linked = route.value.query.get('linked');
    const linkedDestination = route.value.query.get('destination');
    const links = useLoad((signal) => scrobbleLinks(signal), []);
    const destinations = useLoad((signal) => scrobbleDestinations(signal), []);
    const uncertain = useLoad((signal) => uncertainScrobbles(signal), []);
    const reload = () => {
        links.reload();
        destinations.reload();
        uncertain.reload();
    };
    return (
        <Section id="acc-scrobbling" title={t('Scrobbling')}>
            {linked === 'lastfm' && (
                <p class="form-ok" role="status">
                    {t('Last.fm is linked: your plays go to {destination} from now on.', {
                        destination: linkedDestination ?? '',
                    })}
                </p>
            )}
            <p class="hint">
                {t(
                    'Your plays can be sent on to listening services. A link’s health says whether sending works.',
                )}
            </p>
            <Async loaded={links}>
                {(list) =>
                    list.length === 0 ? (
                        <Empty>{t('No links.')}</Empty>
                    ) : (
                        <ul class="link-list" aria-label={t('Scrobbling links')}>
                            {list.map((l) => (
                                <li key={l.provider + '/' + l.destination} class="link-item">
                                    <span>
                                        <strong>{providerNames[l.provider] ?? l.provider}</strong> (
                                        {l.destination}){' '}
                                        <span class={'health health-' + l.health}>
                                            {healthWords(l.health)}
                                        </span>
                                    </span>
                                    <span class="hint">
                                        {[
                                            l.pending
                                                ? t('{count} waiting', { count: l.pending })
                                                : null,
                                            l.retrying
                                                ? t('{count} being retried', { count: l.retrying })
                                                : null,
                                            l.uncertain
                                                ? t('{count} uncertain', { count: l.uncertain })
                                                : null,
                                            l.last_success_at
                                                ? t('last sent {when}', {
                                                      when: date(l.last_success_at, {
                                                          dateStyle: 'medium',
                                                          timeStyle: 'short',
                                                      }),
                                                  })
                                                : null,
                                            l.last_failure
                                                ? t('last problem: {problem}', {
                                                      problem: failureWords(l.last_failure),
                                                  })
                                                : null,
                                        ]
                                            .filter(Boolean)
                                            .join(' · ') || t('Nothing waiting.')}
                                    </span>
                                    <button
                                        type="button"
                                        class="button subtle danger"
                                        aria-label={t('Unlink {service} ({destination})', {
                                            service: providerNames[l.provider] ?? l.provider,
                                            destination: l.destination,
                                        })}
                                        onClick={async () => {
                                            if (
                                                !confirm(
                                                    t(
                                                        'Unlink {service}? Plays not yet sent are dropped.',
                                                        {
                                                            service:
                                                                providerNames[l.provider] ??
                                                                l.provider,
                                                        },
                                                    ),
                                                )
                                            )
                                                return;
                                            try {
                                                await unlinkScrobbling(l.provider, l.destination);
                                                notify(t('Unlinked.'));
                                            } catch (error) {
                                                notifyError(error);
                                            }
                                            reload();
                                        }}
                                    >
                                        {t('Unlink')}
                                    </button>
                                </li>
                            ))}
                        </ul>
                    )
                }
            </Async>
            <Async loaded={destinations}>
                {(list) => {
                    const linked = new Set(
                        (links.data ?? []).map((l) => l.provider + '/' + l.destination),
                    );
                    const open = list.filter((d) => !linked.has(d.provider + '/' + d.destination));
                    return open.length === 0 ? null : (
                        <div class="link-new">
                            <h3>{t('Link a service')}</h3>
                            {open.map((d) => (
                                <LinkForm
                                    key={d.provider + '/' + d.destination}
                                    destination={d}
                                    onDone={reload}
                                />
                            ))}
                        </div>
                    );
                }}
            </Async>
            <h3>{t('Uncertain plays')}</h3>
            <Async loaded={uncertain}>
                {(list) =>
                    list.length === 0 ? (
                        <Empty>{t('None: every play sent was either taken or refused.')}</Empty>
                    ) : (
                        <>
                            <p class="hint">
                                {t(
                                    'The service did not say whether it took these plays. Sending one again may count it twice; discarding it may lose it.',
                                )}
                            </p>
                            <ul class="link-list" aria-label={t('Uncertain plays')}>
                                {list.map((u) => (
                                    <li key={u.id} class="link-item">
                                        <span>
                                            {t('{service} ({destination}): played {when}', {
                                                service: providerNames[u.provider] ?? u.provider,
                                                destination: u.destination,
                                                when: date(u.played_at, {
                                                    dateStyle: 'medium',
                                                    timeStyle: 'short',
                                                }),
                                            })}
                                        </span>
                                        <span class="hint">
                                            {tn('{count} attempt', '{count} attempts', u.attempts)}
                                            {u.last_failure
                                                ? ` · ${failureWords(u.last_failure)}`
                                                : ''}
                                        </span>
                                        <span class="actions">
                                            <button
                                                type="button"
                                                class="button"
                                                onClick={async () => {
                                                    try {
                                                        await retryUncertainScrobble(u.id);
                                                        notify(t('Sent again.'));
                                                    } catch (error) {
                                                        notifyError(error);
                                                    }
                                                    reload();
                                                }}
                                            >
                                                {t('Send again')}
                                            </button>
                                            <button
                                                type="button"
                                                class="button subtle danger"
                                                onClick={async () => {
                                                    try {
                                                        await discardUncertainScrobble(u.id);
                                                        notify(t('Discarded.'));
                                                    } catch (error) {
                                                        notifyError(error);
                                                    }
                                                    reload();
                                                }}
                                            >
                                                {t('Discard')}
                                            </button>
                                        </span>
                                    </li>
                                ))}
                            </ul>
                        </>
                    )
                }
            </Async>
        </Section>
    );
}

function LinkForm({
    destination: d,
    onDone,
}: {
    destination: ScrobbleDestination;
    onDone: () => void;
}) {
    const [secret, setSecret] = useState('');
    const [problem, setProblem] = useState<string | null>(null);
    const name = providerNames[d.provider] ?? d.provider;
    const label = `${name} (${d.destination})`;
    if (!d.available) {
        const why =
            d.unavailable === 'no_application_configured'
                ? t('{service}: this server carries no application for it.', { service: label })
                : d.unavailable === 'browser_journey_needs_https'
                  ? t('{service}: linking it needs the server to be reached over https.', {
                        service: label,
                    })
                  : t('{service}: it cannot be linked right now.', { service: label });
        return <p class="hint">{why}</p>;
    }
    if (d.provider === 'lastfm') {
        return (
            <div class="controls">
                <span>{label}</span>
                <button
                    type="button"
                    class="button primary"
                    onClick={async () => {
                        try {
                            const started = await authorizeLastFm(d.destination);
                            location.assign(started.authorize_url);
                        } catch (error) {
                            setProblem(errorMessage(error));
                        }
                    }}
                >
                    {t('Link at Last.fm')}
                </button>
                <FormProblem text={problem} />
            </div>
        );
    }
    return (
        <form
            class="controls"
            aria-label={t('Link {service}', { service: label })}
            onSubmit={async (e) => {
                e.preventDefault();
                setProblem(null);
                if (!secret.trim())
                    return setProblem(t('Paste your {service} token.', { service: name }));
                try {
                    await linkScrobbling(d.provider, d.destination, { secret: secret.trim() });
                    setSecret('');
                    notify(t('{service} linked.', { service: name }));
                    onDone();
                } catch (error) {
                    setProblem(errorMessage(error));
                }
            }}
        >
            <label>
                <span>{t('{service} token', { service: label })}</span>
                <input
                    type="password"
                    autocomplete="off"
                    value={secret}
                    onInput={(e) => setSecret((e.target as HTMLInputElement).value)}
                />
            </label>
            <button type="submit" class="button primary">
                {t('Link')}
            </button>
            <FormProblem text={problem} />
        </form>
    );
}

// ---- Transcoding ----

const formats = ['mp3', 'opus', 'aac'];

function Transcoding() {
    const profiles = useLoad((signal) => transcodingProfiles(signal), []);
    return (
        <Section id="acc-transcoding" title={t('Streaming quality')}>
            <Async loaded={profiles}>
                {(p) => <TranscodingForm profiles={p} reload={profiles.reload} />}
            </Async>
        </Section>
    );
}

function TranscodingForm({
    profiles,
    reload,
}: {
    profiles: TranscodingProfiles;
    reload: () => void;
}) {
    const current = profiles.profiles.find((r) => r.client === null);
    const [format, setFormat] = useState(current?.format ?? 'original');
    const [bitrate, setBitrate] = useState(String(current?.bitrate ?? 192));
    const [problem, setProblem] = useState<string | null>(null);
    const overrides = profiles.profiles.filter((r) => r.client !== null);
    return (
        <>
            <p class="hint">
                {t(
                    'Songs above the bit rate you choose are converted on the fly; smaller ones stream as they are.',
                )}
            </p>
            <form
                class="controls"
                onSubmit={async (e) => {
                    e.preventDefault();
                    setProblem(null);
                    try {
                        if (format === 'original') {
                            if (current) await deleteTranscodingProfile({});
                        } else {
                            const kbps = Number(bitrate);
                            if (!Number.isInteger(kbps) || kbps < 32 || kbps > 512)
                                return setProblem(
                                    t('The bit rate is a whole number from 32 to 512.'),
                                );
                            await setTranscodingProfile({ format, bitrate: kbps });
                        }
                        profileChanged();
                        notify(t('Streaming quality saved.'));
                        reload();
                    } catch (error) {
                        setProblem(errorMessage(error));
                    }
                }}
            >
                <label>
                    <span>{t('Format')}</span>
                    <select
                        value={format}
                        onChange={(e) => setFormat((e.target as HTMLSelectElement).value)}
                    >
                        <option value="original">{t('Original files')}</option>
                        {formats.map((f) => (
                            <option key={f} value={f}>
                                {f.toUpperCase()}
                            </option>
                        ))}
                    </select>
                </label>
                {format !== 'original' && (
                    <label>
                        <span>{t('Bit rate (kbit/s)')}</span>
                        <input
                            type="number"
                            class="year"
                            min={32}
                            max={512}
                            step={1}
                            value={bitrate}
                            onInput={(e) => setBitrate((e.target as HTMLInputElement).value)}
                        />
                    </label>
                )}
                <button type="submit" class="button primary">
                    {t('Save')}
                </button>
            </form>
            <FormProblem text={problem} />
            {overrides.length > 0 && (
                <>
                    <h3>{t('For particular players')}</h3>
                    <ul class="link-list" aria-label={t('Player overrides')}>
                        {overrides.map((o) => (
                            <li key={o.client} class="link-item">
                                <span>
                                    <strong>{o.client}</strong>:{' '}
                                    {o.format === 'raw'
                                        ? t('original files')
                                        : t('{format} at {bitrate} kbit/s', {
                                              format: o.format.toUpperCase(),
                                              bitrate: o.bitrate ?? '',
                                          })}
                                </span>
                                <button
                                    type="button"
                                    class="button subtle danger"
                                    aria-label={t('Remove the setting for {player}', {
                                        player: o.client ?? '',
                                    })}
                                    onClick={async () => {
                                        try {
                                            await deleteTranscodingProfile({
                                                client: o.client ?? '',
                                            });
                                        } catch (error) {
                                            notifyError(error);
                                        }
                                        reload();
                                    }}
                                >
                                    {t('Remove')}
                                </button>
                            </li>
                        ))}
                    </ul>
                </>
            )}
            {profiles.seen_clients.length > 0 && (
                <p class="hint">
                    {t('Players seen streaming lately: {players}.', {
                        players: listOf(profiles.seen_clients),
                    })}
                </p>
            )}
        </>
    );
}

// ---- Identity provider ----

function ProviderLink() {
    // The link is asked for only when the server has a provider (its sign-in methods say so).
    const link = useLoad(async (signal) => {
        const methods = await signInMethods(signal);
        if (!methods.oidc) return null;
        return ownOidcLink(signal).catch((error) => {
            if (error instanceof ApiError && error.status === 404) return null; // no provider configured
            throw error;
        });
    }, []);
    const [password, setPassword] = useState('');
    const [problem, setProblem] = useState<string | null>(null);
    if (link.data === null) return null;
    return (
        <Section id="acc-provider" title={t('Sign-in provider')}>
            {link.error !== undefined ? (
                <ErrorNote error={link.error} retry={link.reload} />
            ) : !link.data ? null : link.data.link ? (
                <>
                    <p>
                        {t('Linked to {provider} since {date}.', {
                            provider: link.data.provider,
                            date: date(link.data.link.linked_at),
                        })}
                    </p>
                    {link.data.created_by_provider ? (
                        <p class="hint">
                            {t(
                                '{provider} created this account, so it has no password of its own; only an administrator can unlink it.',
                                { provider: link.data.provider },
                            )}
                        </p>
                    ) : (
                        <form
                            class="controls"
                            onSubmit={async (e) => {
                                e.preventDefault();
                                setProblem(null);
                                try {
                                    await unlinkOwnOidc({ password });
                                    setPassword('');
                                    notify(
                                        t('Unlinked from {provider}.', {
                                            provider: link.data!.provider,
                                        }),
                                    );
                                    link.reload();
                                } catch (error) {
                                    setProblem(errorMessage(error));
                                }
                            }}
                        >
                            <label>
                                <span>{t('Web password')}</span>
                                <input
                                    type="password"
                                    autocomplete="current-password"
                                    value={password}
                                    onInput={(e) =>
                                        setPassword((e.target as HTMLInputElement).value)
                                    }
                                />
                            </label>
                            <button type="submit" class="button subtle danger">
                                {t('Unlink')}
                            </button>
                        </form>
                    )}
                </>
            ) : (
                <div class="controls">
                    <span>
                        {t('Sign in with {provider} as well as with your password.', {
                            provider: link.data.provider,
                        })}
                    </span>
                    <button
                        type="button"
                        class="button primary"
                        onClick={async () => {
                            try {
                                const started = await startOidc(
                                    { purpose: 'link', device_name: deviceName() },
                                    true,
                                );
                                followProvider(started);
                            } catch (error) {
                                setProblem(errorMessage(error));
                            }
                        }}
                    >
                        {t('Link to {provider}', { provider: link.data.provider })}
                    </button>
                </div>
            )}
            <FormProblem text={problem} />
        </Section>
    );
}
