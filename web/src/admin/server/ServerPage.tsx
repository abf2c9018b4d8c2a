// The server, for administrators: the running version and its channel, the API reference, and
// the update check (its policy, the consent question while the server asks, the last check and
// a new version's notes and page).
import { useState } from 'preact/hooks';
import { errorMessage, url } from '../../api';
import { Async, useLoad, useTitle } from '../../components/ui';
import { date, t } from '../../i18n';
import type { UpdateStatus } from '../../types';
import {
    answerUpdateQuestion,
    asksConsent,
    failureText,
    readUpdateStatus,
    updateStatus,
} from './update';
import { FormProblem } from '../../components/form';

export function ServerPage() {
    useTitle(t('Server'));
    const loaded = useLoad((signal) => readUpdateStatus(signal), []);
    return (
        <section class="page admin-server" aria-labelledby="admin-server-title">
            <div class="page-head">
                <h1 id="admin-server-title">{t('Server')}</h1>
            </div>
            <Async loaded={loaded}>
                {(first) => <Server status={updateStatus.value ?? first} />}
            </Async>
        </section>
    );
}

function Server({ status }: { status: UpdateStatus }) {
    return (
        <>
            <section class="card admin-section" aria-labelledby="admin-version-title">
                <h2 id="admin-version-title">{t('Version')}</h2>
                <p>
                    {t('Tarnwick {version}, following the {channel} releases.', {
                        version: status.current,
                        channel: status.channel === 'beta' ? t('beta') : t('stable'),
                    })}
                </p>
                <ul class="admin-links">
                    <li>
                        <a href={url('/reference')} target="_blank" rel="noopener">
                            {t('API reference')}
                        </a>
                    </li>
                    <li>
                        <a href={url('/openapi.json')} target="_blank" rel="noopener">
                            {t('OpenAPI document')}
                        </a>
                    </li>
                </ul>
            </section>
            <UpdateCheck status={status} />
        </>
    );
}

function UpdateCheck({ status }: { status: UpdateStatus }) {
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    const answer = (enabled: boolean) => {
        setBusy(true);
        setProblem(null);
        answerUpdateQuestion(enabled).then(
            () => setBusy(false),
            (error) => {
                setBusy(false);
                setProblem(errorMessage(error));
            },
        );
    };
    const latest = status.latest;
    return (
        <section class="card admin-section" aria-labelledby="admin-update-title">
            <h2 id="admin-update-title">{t('Updates')}</h2>
            {status.policy === 'off' && (
                <p>
                    {t(
                        'The update check is turned off by the server’s settings (TARNWICK_UPDATE_CHECK=off).',
                    )}
                </p>
            )}
            {status.policy === 'on' && (
                <p>
                    {t(
                        'The server’s settings turn the update check on (TARNWICK_UPDATE_CHECK=on).',
                    )}
                </p>
            )}
            {status.policy === 'ask' &&
                (asksConsent(status) ? (
                    <p>
                        {t(
                            'The server asks whether it may look for new versions. Nobody has answered yet.',
                        )}
                    </p>
                ) : status.decision ? (
                    <p>{t('An administrator allowed the server to look for new versions.')}</p>
                ) : (
                    <p>
                        {t(
                            'An administrator chose that the server does not look for new versions.',
                        )}
                    </p>
                ))}
            {status.policy === 'ask' && (
                <div class="actions">
                    {status.decision !== true && (
                        <button
                            type="button"
                            class="button primary"
                            disabled={busy}
                            onClick={() => answer(true)}
                        >
                            {t('Allow the update check')}
                        </button>
                    )}
                    {status.decision !== false && (
                        <button
                            type="button"
                            class="button"
                            disabled={busy}
                            onClick={() => answer(false)}
                        >
                            {t('Turn the update check off')}
                        </button>
                    )}
                </div>
            )}
            <FormProblem text={problem} />
            {status.enabled && status.checked_at && (
                <p class="hint">
                    {t('Last checked {date}.', {
                        date: date(status.checked_at, { dateStyle: 'medium', timeStyle: 'short' }),
                    })}
                </p>
            )}
            {status.enabled && status.failure && <p class="hint">{failureText(status.failure)}</p>}
            {latest &&
                (status.update_available ? (
                    <div class="admin-release">
                        <h3>{t('Tarnwick {version} is available', { version: latest.version })}</h3>
                        <p class="hint">
                            {t('Published {date}.', { date: date(latest.published_at) })}
                        </p>
                        <p class="actions">
                            {latest.notes && (
                                <a
                                    class="button primary"
                                    href={latest.notes}
                                    target="_blank"
                                    rel="noopener noreferrer"
                                >
                                    {t('Release notes')}
                                </a>
                            )}
                            <a
                                class="button"
                                href={latest.page}
                                target="_blank"
                                rel="noopener noreferrer"
                            >
                                {t('Release page')}
                            </a>
                        </p>
                    </div>
                ) : (
                    <p>{t('This is the newest version.')}</p>
                ))}
        </section>
    );
}
