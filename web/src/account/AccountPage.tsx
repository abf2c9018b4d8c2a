// My account: the web password, API tokens, the Subsonic password, scrobbling links with the
// uncertain queue, the transcoding profile and the identity-provider link. Loaded on first visit.
import { useState } from 'preact/hooks';
import { api, ApiError, deviceName, errorMessage, session } from '../api';
import { Async, Empty, ErrorNote, notify, notifyError, useLoad, useTitle } from '../components/ui';
import { profileChanged } from '../player/engine';
import type {
  ApiTokenRecord,
  OidcStartResponse,
  OwnOidcLink,
  ScrobbleDestination,
  ScrobbleLinkState,
  SubsonicCredentialStatus,
  TranscodingProfiles,
  UncertainScrobble,
} from '../types';
import { healthWords, providerNames, scopeChoices, failureWords } from './words';

export function AccountPage() {
  useTitle('My account');
  const user = session.value?.user;
  return (
    <section class="page account" aria-labelledby="account-title">
      <div class="page-head">
        <h1 id="account-title">My account</h1>
        {user && (
          <p class="hint">
            Signed in as <strong>{user.username}</strong>
            {user.role === 'admin' ? ' (administrator)' : ''}
          </p>
        )}
      </div>
      <WebPassword />
      <Tokens />
      <SubsonicPassword />
      <Scrobbling />
      <Transcoding />
      <ProviderLink />
    </section>
  );
}

function Section({ id, title, children }: { id: string; title: string; children: preact.ComponentChildren }) {
  return (
    <section class="account-section card" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

/** A secret shown once, with a copy button. */
function Secret({ label, value, note }: { label: string; value: string; note: string }) {
  return (
    <div class="secret" role="status">
      <p>
        <strong>{label}</strong> {note}
      </p>
      <div class="secret-row">
        <code class="secret-value" aria-label={label}>
          {value}
        </code>
        <button
          type="button"
          class="button"
          onClick={() =>
            navigator.clipboard?.writeText(value).then(
              () => notify('Copied.'),
              () => notify('Copying was refused; select the text and copy it by hand.', 'error'),
            ) ?? notify('Copying is not available here; select the text and copy it by hand.', 'error')
          }
        >
          Copy
        </button>
      </div>
    </div>
  );
}

// ---- Web password ----

function WebPassword() {
  const user = session.value?.user;
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (!user) return null;
  if (user.role !== 'admin') {
    return (
      <Section id="acc-password" title="Web password">
        <p class="hint">This server lets an administrator set a new web password for your account; ask one when you need it changed.</p>
      </Section>
    );
  }
  return (
    <Section id="acc-password" title="Web password">
      <form
        class="form narrow"
        onSubmit={async (e) => {
          e.preventDefault();
          setProblem(null);
          if (first !== second) return setProblem('The two passwords differ.');
          if (!first) return setProblem('Enter the new password twice.');
          setBusy(true);
          try {
            await api(`/api/v2/admin/users/${encodeURIComponent(user.username)}`, { method: 'PATCH', body: { web_password: first } });
            setFirst('');
            setSecond('');
            notify('The web password was changed.');
          } catch (error) {
            setProblem(errorMessage(error));
          } finally {
            setBusy(false);
          }
        }}
      >
        <label>
          <span>New password</span>
          <input type="password" autocomplete="new-password" value={first} disabled={busy} onInput={(e) => setFirst((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          <span>New password again</span>
          <input type="password" autocomplete="new-password" value={second} disabled={busy} onInput={(e) => setSecond((e.target as HTMLInputElement).value)} />
        </label>
        {problem && (
          <p class="form-error" role="alert">
            {problem}
          </p>
        )}
        <div class="actions">
          <button type="submit" class="button primary" disabled={busy}>
            Change the password
          </button>
        </div>
      </form>
    </Section>
  );
}

// ---- API tokens ----

function Tokens() {
  const tokens = useLoad((signal) => api<ApiTokenRecord[]>('/api/v2/api-tokens', { signal }), []);
  const [name, setName] = useState('');
  const [scope, setScope] = useState(scopeChoices[0]!.value);
  const [secret, setSecret] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const admin = session.value?.user.role === 'admin';
  return (
    <Section id="acc-tokens" title="API tokens">
      <p class="hint">A token lets a script or another program use your account through the API. It is shown once, when it is made.</p>
      <form
        class="controls token-form"
        onSubmit={async (e) => {
          e.preventDefault();
          setProblem(null);
          if (!name.trim()) return setProblem('Name the token after what will use it.');
          try {
            const made = await api<{ secret: string }>('/api/v2/api-tokens', {
              method: 'POST',
              body: { name: name.trim(), scopes: scopeChoices.find((c) => c.value === scope)!.scopes },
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
          <span>Name</span>
          <input type="text" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </label>
        <label>
          <span>Allows</span>
          <select value={scope} onChange={(e) => setScope((e.target as HTMLSelectElement).value)}>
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
          Create a token
        </button>
      </form>
      {problem && (
        <p class="form-error" role="alert">
          {problem}
        </p>
      )}
      {secret && <Secret label="New token:" value={secret} note="Copy it now: it is not shown again." />}
      <Async loaded={tokens}>
        {(list) => {
          const live = list.filter((t) => t.revoked_at === null);
          return live.length === 0 ? (
            <Empty>No tokens.</Empty>
          ) : (
            <table class="account-table" aria-label="Tokens">
              <thead>
                <tr>
                  <th scope="col">Name</th>
                  <th scope="col">Allows</th>
                  <th scope="col">Created</th>
                  <th scope="col">Last used</th>
                  <th scope="col">
                    <span class="visually-hidden">Actions</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {live.map((t) => (
                  <tr key={t.id}>
                    <td>{t.name}</td>
                    <td>{scopeLabel(t.scopes)}</td>
                    <td>{new Date(t.created_at).toLocaleDateString()}</td>
                    <td>{t.last_used_at ? new Date(t.last_used_at).toLocaleString() : 'Never'}</td>
                    <td>
                      <button
                        type="button"
                        class="button subtle danger"
                        aria-label={`Revoke ${t.name}`}
                        onClick={async () => {
                          if (!confirm(`Revoke the token “${t.name}”? Whatever uses it stops working.`)) return;
                          try {
                            await api<void>(`/api/v2/api-tokens/${t.id}`, { method: 'DELETE' });
                            notify(`${t.name} revoked.`);
                          } catch (error) {
                            notifyError(error);
                          }
                          tokens.reload();
                        }}
                      >
                        Revoke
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
  if (scopes.length === 0 || scopes.includes('admin')) return 'Everything';
  if (scopes.includes('write')) return 'Reading and changing';
  return 'Reading only';
}

// ---- Subsonic password ----

function SubsonicPassword() {
  const status = useLoad(
    (signal) =>
      api<SubsonicCredentialStatus | null>('/api/v2/subsonic-credential', { signal }).catch((error) => {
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
    <Section id="acc-subsonic" title="Subsonic password">
      <Async loaded={status}>
        {(s) => {
          if (s === 'off') return <p class="hint">The Subsonic API is turned off on this server.</p>;
          const present = s !== null && s !== undefined;
          const canSet = present || user?.role === 'admin';
          return (
            <>
              <p class="hint">
                Players that speak Subsonic sign in with the server’s address ({location.origin}
                {new URL('.', location.href).pathname.replace(/\/$/, '')}), your user name <strong>{user?.username}</strong> and this
                password — not your web password. Players that take an API key can use the key shown after setting it.
              </p>
              <p>{present ? `Set on ${new Date((s as SubsonicCredentialStatus).updated_at).toLocaleDateString()}.` : 'No Subsonic password is set.'}</p>
              {canSet ? (
                <form
                  class="controls"
                  onSubmit={async (e) => {
                    e.preventDefault();
                    setProblem(null);
                    if (!password) return setProblem('Enter the password the players will use.');
                    setBusy(true);
                    try {
                      if (present) {
                        const answer = await api<{ api_key: string }>('/api/v2/subsonic-credential', { method: 'PUT', body: { password } });
                        setKey(answer.api_key);
                      } else {
                        const answer = await api<{ api_key?: string } | undefined>(
                          `/api/v2/admin/users/${encodeURIComponent(user!.username)}/subsonic-credential`,
                          { method: 'PUT', body: { password } },
                        );
                        if (answer?.api_key) setKey(answer.api_key);
                      }
                      setPassword('');
                      notify('The Subsonic password was set.');
                      status.reload();
                    } catch (error) {
                      setProblem(errorMessage(error));
                    } finally {
                      setBusy(false);
                    }
                  }}
                >
                  <label>
                    <span>{present ? 'New password for players' : 'Password for players'}</span>
                    <input type="password" autocomplete="new-password" value={password} disabled={busy} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
                  </label>
                  <button type="submit" class="button primary" disabled={busy}>
                    {present ? 'Replace' : 'Set'}
                  </button>
                  {present && (
                    <button
                      type="button"
                      class="button subtle danger"
                      onClick={async () => {
                        if (!confirm('Revoke the Subsonic password? Players using it stop working.')) return;
                        try {
                          await api<void>('/api/v2/subsonic-credential', { method: 'DELETE' });
                          setKey(null);
                          notify('The Subsonic password was revoked.');
                        } catch (error) {
                          notifyError(error);
                        }
                        status.reload();
                      }}
                    >
                      Revoke
                    </button>
                  )}
                </form>
              ) : (
                <p class="hint">An administrator sets the first Subsonic password of an account; after that you can replace it here.</p>
              )}
              {problem && (
                <p class="form-error" role="alert">
                  {problem}
                </p>
              )}
              {key && <Secret label="API key:" value={key} note="For players that sign in with a key. It is not shown again." />}
            </>
          );
        }}
      </Async>
    </Section>
  );
}

// ---- Scrobbling ----

function Scrobbling() {
  const links = useLoad((signal) => api<ScrobbleLinkState[]>('/api/v2/scrobble-links', { signal }), []);
  const destinations = useLoad((signal) => api<ScrobbleDestination[]>('/api/v2/scrobble-destinations', { signal }), []);
  const uncertain = useLoad((signal) => api<UncertainScrobble[]>('/api/v2/scrobble-queue/uncertain', { signal }), []);
  const reload = () => {
    links.reload();
    destinations.reload();
    uncertain.reload();
  };
  return (
    <Section id="acc-scrobbling" title="Scrobbling">
      <p class="hint">Your plays can be sent on to listening services. A link’s health says whether sending works.</p>
      <Async loaded={links}>
        {(list) =>
          list.length === 0 ? (
            <Empty>No links.</Empty>
          ) : (
            <ul class="link-list" aria-label="Scrobbling links">
              {list.map((l) => (
                <li key={l.provider + '/' + l.destination} class="link-item">
                  <span>
                    <strong>{providerNames[l.provider] ?? l.provider}</strong> ({l.destination}){' '}
                    <span class={'health health-' + l.health}>{healthWords[l.health] ?? l.health}</span>
                  </span>
                  <span class="hint">
                    {[
                      l.pending ? `${l.pending} waiting` : null,
                      l.retrying ? `${l.retrying} being retried` : null,
                      l.uncertain ? `${l.uncertain} uncertain` : null,
                      l.last_success_at ? `last sent ${new Date(l.last_success_at).toLocaleString()}` : null,
                      l.last_failure ? `last problem: ${failureWords(l.last_failure)}` : null,
                    ]
                      .filter(Boolean)
                      .join(' · ') || 'Nothing waiting.'}
                  </span>
                  <button
                    type="button"
                    class="button subtle danger"
                    aria-label={`Unlink ${providerNames[l.provider] ?? l.provider} (${l.destination})`}
                    onClick={async () => {
                      if (!confirm(`Unlink ${providerNames[l.provider] ?? l.provider}? Plays not yet sent are dropped.`)) return;
                      try {
                        await api<void>(`/api/v2/scrobble-links/${l.provider}/${encodeURIComponent(l.destination)}`, { method: 'DELETE' });
                        notify('Unlinked.');
                      } catch (error) {
                        notifyError(error);
                      }
                      reload();
                    }}
                  >
                    Unlink
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </Async>
      <Async loaded={destinations}>
        {(list) => {
          const linked = new Set((links.data ?? []).map((l) => l.provider + '/' + l.destination));
          const open = list.filter((d) => !linked.has(d.provider + '/' + d.destination));
          return open.length === 0 ? null : (
            <div class="link-new">
              <h3>Link a service</h3>
              {open.map((d) => (
                <LinkForm key={d.provider + '/' + d.destination} destination={d} onDone={reload} />
              ))}
            </div>
          );
        }}
      </Async>
      <h3>Uncertain plays</h3>
      <Async loaded={uncertain}>
        {(list) =>
          list.length === 0 ? (
            <Empty>None: every play sent was either taken or refused.</Empty>
          ) : (
            <>
              <p class="hint">The service did not say whether it took these plays. Sending one again may count it twice; discarding it may lose it.</p>
              <ul class="link-list" aria-label="Uncertain plays">
                {list.map((u) => (
                  <li key={u.id} class="link-item">
                    <span>
                      {providerNames[u.provider] ?? u.provider} ({u.destination}): played {new Date(u.played_at).toLocaleString()}
                    </span>
                    <span class="hint">
                      {u.attempts === 1 ? '1 attempt' : `${u.attempts} attempts`}
                      {u.last_failure ? ` · ${failureWords(u.last_failure)}` : ''}
                    </span>
                    <span class="actions">
                      <button
                        type="button"
                        class="button"
                        onClick={async () => {
                          try {
                            await api(`/api/v2/scrobble-queue/uncertain/${u.id}/retry`, { method: 'POST' });
                            notify('Sent again.');
                          } catch (error) {
                            notifyError(error);
                          }
                          reload();
                        }}
                      >
                        Send again
                      </button>
                      <button
                        type="button"
                        class="button subtle danger"
                        onClick={async () => {
                          try {
                            await api<void>(`/api/v2/scrobble-queue/uncertain/${u.id}`, { method: 'DELETE' });
                            notify('Discarded.');
                          } catch (error) {
                            notifyError(error);
                          }
                          reload();
                        }}
                      >
                        Discard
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

function LinkForm({ destination: d, onDone }: { destination: ScrobbleDestination; onDone: () => void }) {
  const [secret, setSecret] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const name = providerNames[d.provider] ?? d.provider;
  const label = `${name} (${d.destination})`;
  if (!d.available) {
    const why =
      d.unavailable === 'no_application_configured'
        ? 'this server carries no application for it'
        : d.unavailable === 'browser_journey_needs_https'
          ? 'linking it needs the server to be reached over https'
          : 'it cannot be linked right now';
    return (
      <p class="hint">
        {label}: {why}.
      </p>
    );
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
              const started = await api<{ authorize_url: string }>(`/api/v2/scrobble-links/lastfm/authorize/${encodeURIComponent(d.destination)}`, {
                method: 'POST',
              });
              location.assign(started.authorize_url);
            } catch (error) {
              setProblem(errorMessage(error));
            }
          }}
        >
          Link at Last.fm
        </button>
        {problem && (
          <p class="form-error" role="alert">
            {problem}
          </p>
        )}
      </div>
    );
  }
  return (
    <form
      class="controls"
      aria-label={`Link ${label}`}
      onSubmit={async (e) => {
        e.preventDefault();
        setProblem(null);
        if (!secret.trim()) return setProblem(`Paste your ${name} token.`);
        try {
          await api(`/api/v2/scrobble-links/${d.provider}/${encodeURIComponent(d.destination)}`, { method: 'PUT', body: { secret: secret.trim() } });
          setSecret('');
          notify(`${name} linked.`);
          onDone();
        } catch (error) {
          setProblem(errorMessage(error));
        }
      }}
    >
      <label>
        <span>{label} token</span>
        <input type="password" autocomplete="off" value={secret} onInput={(e) => setSecret((e.target as HTMLInputElement).value)} />
      </label>
      <button type="submit" class="button primary">
        Link
      </button>
      {problem && (
        <p class="form-error" role="alert">
          {problem}
        </p>
      )}
    </form>
  );
}

// ---- Transcoding ----

const formats = ['mp3', 'opus', 'aac'];

function Transcoding() {
  const profiles = useLoad((signal) => api<TranscodingProfiles>('/api/v2/transcoding-profiles', { signal }), []);
  return (
    <Section id="acc-transcoding" title="Streaming quality">
      <Async loaded={profiles}>{(p) => <TranscodingForm profiles={p} reload={profiles.reload} />}</Async>
    </Section>
  );
}

function TranscodingForm({ profiles, reload }: { profiles: TranscodingProfiles; reload: () => void }) {
  const current = profiles.profiles.find((r) => r.client === null);
  const [format, setFormat] = useState(current?.format ?? 'original');
  const [bitrate, setBitrate] = useState(String(current?.bitrate ?? 192));
  const [problem, setProblem] = useState<string | null>(null);
  const overrides = profiles.profiles.filter((r) => r.client !== null);
  return (
    <>
      <p class="hint">Songs above the bit rate you choose are converted on the fly; smaller ones stream as they are.</p>
      <form
        class="controls"
        onSubmit={async (e) => {
          e.preventDefault();
          setProblem(null);
          try {
            if (format === 'original') {
              if (current) await api<void>('/api/v2/transcoding-profiles', { method: 'DELETE' });
            } else {
              const kbps = Number(bitrate);
              if (!Number.isInteger(kbps) || kbps < 32 || kbps > 512) return setProblem('The bit rate is a whole number from 32 to 512.');
              await api('/api/v2/transcoding-profiles', { method: 'PUT', body: { format, bitrate: kbps } });
            }
            profileChanged();
            notify('Streaming quality saved.');
            reload();
          } catch (error) {
            setProblem(errorMessage(error));
          }
        }}
      >
        <label>
          <span>Format</span>
          <select value={format} onChange={(e) => setFormat((e.target as HTMLSelectElement).value)}>
            <option value="original">Original files</option>
            {formats.map((f) => (
              <option key={f} value={f}>
                {f.toUpperCase()}
              </option>
            ))}
          </select>
        </label>
        {format !== 'original' && (
          <label>
            <span>Bit rate (kbit/s)</span>
            <input type="number" class="year" min={32} max={512} step={1} value={bitrate} onInput={(e) => setBitrate((e.target as HTMLInputElement).value)} />
          </label>
        )}
        <button type="submit" class="button primary">
          Save
        </button>
      </form>
      {problem && (
        <p class="form-error" role="alert">
          {problem}
        </p>
      )}
      {overrides.length > 0 && (
        <>
          <h3>For particular players</h3>
          <ul class="link-list" aria-label="Player overrides">
            {overrides.map((o) => (
              <li key={o.client} class="link-item">
                <span>
                  <strong>{o.client}</strong>: {o.format === 'raw' ? 'original files' : `${o.format.toUpperCase()} at ${o.bitrate} kbit/s`}
                </span>
                <button
                  type="button"
                  class="button subtle danger"
                  aria-label={`Remove the setting for ${o.client}`}
                  onClick={async () => {
                    try {
                      await api<void>('/api/v2/transcoding-profiles?client=' + encodeURIComponent(o.client ?? ''), { method: 'DELETE' });
                    } catch (error) {
                      notifyError(error);
                    }
                    reload();
                  }}
                >
                  Remove
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      {profiles.seen_clients.length > 0 && <p class="hint">Players seen streaming lately: {profiles.seen_clients.join(', ')}.</p>}
    </>
  );
}

// ---- Identity provider ----

function ProviderLink() {
  const link = useLoad(
    (signal) =>
      api<OwnOidcLink>('/api/v2/account/oidc', { signal }).catch((error) => {
        if (error instanceof ApiError && error.status === 404) return null; // no provider configured
        throw error;
      }),
    [],
  );
  const [password, setPassword] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  if (link.data === null) return null;
  return (
    <Section id="acc-provider" title="Sign-in provider">
      {link.error !== undefined ? (
        <ErrorNote error={link.error} retry={link.reload} />
      ) : !link.data ? null : link.data.link ? (
        <>
          <p>
            Linked to {link.data.provider} since {new Date(link.data.link.linked_at).toLocaleDateString()}.
          </p>
          {link.data.created_by_provider ? (
            <p class="hint">{link.data.provider} created this account, so it has no password of its own; only an administrator can unlink it.</p>
          ) : (
            <form
              class="controls"
              onSubmit={async (e) => {
                e.preventDefault();
                setProblem(null);
                try {
                  await api<void>('/api/v2/account/oidc', { method: 'DELETE', body: { password } });
                  setPassword('');
                  notify(`Unlinked from ${link.data!.provider}.`);
                  link.reload();
                } catch (error) {
                  setProblem(errorMessage(error));
                }
              }}
            >
              <label>
                <span>Web password</span>
                <input type="password" autocomplete="current-password" value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
              </label>
              <button type="submit" class="button subtle danger">
                Unlink
              </button>
            </form>
          )}
        </>
      ) : (
        <div class="controls">
          <span>Sign in with {link.data.provider} as well as with your password.</span>
          <button
            type="button"
            class="button primary"
            onClick={async () => {
              try {
                const started = await api<OidcStartResponse>('/api/v2/web/auth/oidc/start', {
                  method: 'POST',
                  body: { purpose: 'link', device_name: deviceName() },
                });
                sessionStorage.setItem(
                  'tarnwick-oidc-attempt',
                  JSON.stringify({ flow: started.flow, binding: started.binding, state: started.state, hash: location.hash }),
                );
                location.assign(started.redirect_to);
              } catch (error) {
                setProblem(errorMessage(error));
              }
            }}
          >
            Link to {link.data.provider}
          </button>
        </div>
      )}
      {problem && (
        <p class="form-error" role="alert">
          {problem}
        </p>
      )}
    </Section>
  );
}
