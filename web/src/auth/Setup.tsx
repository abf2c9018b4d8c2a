// First run: the server has no account yet. The form makes the administrator with the setup
// token the server wrote into its data folder, signs in, makes the first library when the server
// was not given a music folder, and follows the first scan until the library can be browsed.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, errorMessage, signIn } from '../api';
import { setup } from '../api/auth';
import { createLibrary as createLibraryCall, getScan, listLibraries } from '../api/libraries';
import { useTitle } from '../components/ui';
import { number, t, tn, tx } from '../i18n';
import type { CreatedLibrary, Scan, SetupStatus } from '../types';
import { FormProblem } from '../components/form';

type Step =
    | { kind: 'form' }
    | { kind: 'folder' }
    | { kind: 'scan'; scanId: string | null; libraryId: string };

const minPassword = 12;

export function SetupPage({ status, onDone }: { status: SetupStatus; onDone: () => void }) {
    useTitle(t('Set up'));
    const [step, setStep] = useState<Step>({ kind: 'form' });
    return (
        <main id="main" class="center-page">
            <section class="card auth-card wide" aria-labelledby="setup-title">
                <div class="brand big" aria-hidden="true">
                    <span class="brand-mark" />
                </div>
                <h1 id="setup-title">{t('Welcome to Tarnwick')}</h1>
                {step.kind === 'form' && <SetupForm status={status} onNext={setStep} />}
                {step.kind === 'folder' && <FolderForm onNext={setStep} />}
                {step.kind === 'scan' && (
                    <ScanProgress scanId={step.scanId} libraryId={step.libraryId} onDone={onDone} />
                )}
            </section>
        </main>
    );
}

async function createLibrary(path: string): Promise<CreatedLibrary> {
    return createLibraryCall({ name: t('Music'), path, visibility: 'private' });
}

/** After the account exists: the library the server made, or the one from the folder field. */
async function firstLibrary(made: CreatedLibrary | null, folder: string): Promise<Step> {
    if (made) return { kind: 'scan', scanId: made.scan_id, libraryId: made.library_id };
    // A slow music folder: the server may still be making its library. Look a few times.
    for (let i = 0; i < (folder ? 1 : 6); i++) {
        const libraries = await listLibraries();
        if (libraries.length > 0)
            return { kind: 'scan', scanId: null, libraryId: libraries[0]!.id };
        if (!folder) await new Promise((r) => setTimeout(r, 1000));
    }
    if (!folder) return { kind: 'folder' };
    const created = await createLibrary(folder);
    return { kind: 'scan', scanId: created.scan_id, libraryId: created.library_id };
}

function SetupForm({ status, onNext }: { status: SetupStatus; onNext: (step: Step) => void }) {
    // The file the server named, in its real data folder; an older server names none.
    const tokenFile = status.setup_token_file ?? null;
    const fromEnvironment = status.setup_token_file === null;
    const [username, setUsername] = useState('');
    const [password, setPassword] = useState('');
    const [token, setToken] = useState('');
    const [folder, setFolder] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [created, setCreated] = useState(false);

    const submit = async (e: Event) => {
        e.preventDefault();
        setError(null);
        if (password.length < minPassword) {
            setError(t('The password needs at least {count} characters.', { count: minPassword }));
            return;
        }
        setBusy(true);
        try {
            let made: CreatedLibrary | null = null;
            if (!created) {
                const answer = await setup({
                    username: username.trim(),
                    password,
                    setup_token: token.trim(),
                });
                made = answer.library ?? null;
                setCreated(true);
            }
            await signIn(username.trim(), password);
            onNext(await firstLibrary(made, folder.trim()));
        } catch (err) {
            setError(
                err instanceof ApiError && err.code === 'setup_token_rejected'
                    ? t('{message} Copy it again from {file}.', {
                          message: err.message.replace(/[.!]?$/, '.'),
                          file: tokenFile ?? 'data/setup-token',
                      })
                    : errorMessage(err),
            );
            setBusy(false);
        }
    };

    return (
        <form class="form" onSubmit={submit}>
            <p>
                {t(
                    'This server has no account yet. Make the first one: it will be the administrator.',
                )}
            </p>
            <label>
                <span>{t('User name')}</span>
                <input
                    name="username"
                    autocomplete="username"
                    required
                    disabled={created}
                    value={username}
                    onInput={(e) => setUsername((e.target as HTMLInputElement).value)}
                />
            </label>
            <div class="field">
                <label for="setup-password">{t('Password')}</label>
                <input
                    id="setup-password"
                    name="password"
                    type="password"
                    autocomplete="new-password"
                    required
                    minLength={minPassword}
                    aria-describedby="password-hint"
                    value={password}
                    onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                />
                <small id="password-hint" class="hint">
                    {t('At least {count} characters.', { count: minPassword })}
                </small>
            </div>
            <div class="field">
                <label for="setup-setup-token">{t('Setup token')}</label>
                <input
                    id="setup-setup-token"
                    name="setup_token"
                    autocomplete="off"
                    spellcheck={false}
                    required
                    disabled={created}
                    aria-describedby="token-hint"
                    value={token}
                    onInput={(e) => setToken((e.target as HTMLInputElement).value)}
                />
                <small id="token-hint" class="hint">
                    {tokenFile
                        ? tx('The server wrote it into the file {file} when it started.', {
                              file: <code>{tokenFile}</code>,
                          })
                        : fromEnvironment
                          ? tx('The server was given it in the setting {variable}.', {
                                variable: <code>TARNWICK_SETUP_TOKEN</code>,
                            })
                          : tx(
                                "The server wrote it into the file {file} in its data folder when it started (its log names the file's full path).",
                                {
                                    file: <code>data/setup-token</code>,
                                },
                            )}
                </small>
            </div>
            {!status.music_folder_set && (
                <div class="field">
                    <label for="setup-music-folder">{t('Music folder')}</label>
                    <input
                        id="setup-music-folder"
                        name="music_folder"
                        autocomplete="off"
                        spellcheck={false}
                        placeholder="/srv/music"
                        aria-describedby="folder-hint"
                        value={folder}
                        onInput={(e) => setFolder((e.target as HTMLInputElement).value)}
                    />
                    <small id="folder-hint" class="hint">
                        {tx(
                            'The folder on the server that holds your music. Leave it empty when the server was started with {variable}: that folder becomes the first library.',
                            {
                                variable: <code>TARNWICK_MUSIC_DIR</code>,
                            },
                        )}
                    </small>
                </div>
            )}
            <FormProblem text={error} />
            <button type="submit" class="button primary" disabled={busy}>
                {busy ? t('Setting up…') : t('Create the account')}
            </button>
        </form>
    );
}

function FolderForm({ onNext }: { onNext: (step: Step) => void }) {
    const [folder, setFolder] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const submit = async (e: Event) => {
        e.preventDefault();
        setBusy(true);
        setError(null);
        try {
            const created = await createLibrary(folder.trim());
            onNext({ kind: 'scan', scanId: created.scan_id, libraryId: created.library_id });
        } catch (err) {
            setError(errorMessage(err));
            setBusy(false);
        }
    };
    return (
        <form class="form" onSubmit={submit}>
            <p>
                {t(
                    'The account is ready. Where is your music? Give the folder on the server that holds it.',
                )}
            </p>
            <label>
                <span>{t('Music folder')}</span>
                <input
                    name="music_folder"
                    required
                    spellcheck={false}
                    placeholder="/srv/music"
                    value={folder}
                    onInput={(e) => setFolder((e.target as HTMLInputElement).value)}
                />
            </label>
            <FormProblem text={error} />
            <button type="submit" class="button primary" disabled={busy}>
                {busy ? t('Adding…') : t('Add the library')}
            </button>
        </form>
    );
}

function ScanProgress({
    scanId,
    libraryId,
    onDone,
}: {
    scanId: string | null;
    libraryId: string;
    onDone: () => void;
}) {
    const [scan, setScan] = useState<Scan | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [finished, setFinished] = useState(false);

    useEffect(() => {
        let live = true;
        let timer: ReturnType<typeof setTimeout>;
        const poll = async () => {
            try {
                if (scanId) {
                    const current = await getScan(scanId);
                    if (!live) return;
                    setScan(current);
                    setError(null);
                    if (current.status === 'completed' || current.status === 'failed') {
                        setFinished(true);
                        return;
                    }
                } else {
                    const libraries = await listLibraries();
                    const library = libraries.find((l) => l.id === libraryId);
                    if (!live) return;
                    if (library?.last_scan_completed_at != null) {
                        setFinished(true);
                        return;
                    }
                }
            } catch (err) {
                if (live) setError(errorMessage(err));
            }
            if (live) timer = setTimeout(poll, 700);
        };
        void poll();
        return () => {
            live = false;
            clearTimeout(timer);
        };
    }, [scanId, libraryId]);

    useEffect(() => {
        if (finished && scan?.status !== 'failed') {
            location.hash = '#/albums';
            onDone();
        }
    }, [finished]);

    const total = scan?.total_files ?? 0;
    const done = scan?.processed_files ?? 0;
    return (
        <div class="scan" aria-live="polite">
            <h2>{t('Reading your music')}</h2>
            {scan?.status === 'failed' ? (
                <>
                    <p role="alert">
                        {scan.message
                            ? t('The scan failed: {message}', { message: scan.message })
                            : t('The scan failed.')}
                    </p>
                    <button type="button" class="button primary" onClick={onDone}>
                        {t('Go to the library')}
                    </button>
                </>
            ) : (
                <>
                    <progress
                        aria-label={t('Scan progress')}
                        max={total > 0 ? total : undefined}
                        value={total > 0 ? done : undefined}
                    />
                    <p>
                        {scan
                            ? scan.status === 'queued'
                                ? t('Waiting to start…')
                                : tn(
                                      '{done} of {total} files read, {count} track added.',
                                      '{done} of {total} files read, {count} tracks added.',
                                      scan.added,
                                      {
                                          done,
                                          total: total ? number(total) : '…',
                                      },
                                  )
                            : t('Starting…')}
                    </p>
                    {scan?.current_path && <p class="hint ellipsis">{scan.current_path}</p>}
                </>
            )}
            <FormProblem text={error} />
        </div>
    );
}
