// The administrator's notices about the server, above every view: the update check's question
// while the server asks for consent, and a new version with a link to its notes and its page.
// A version the administrator dismissed is not shown again in this browser.
import { useEffect, useState } from 'preact/hooks';
import { errorMessage } from '../../api';
import { t } from '../../i18n';
import { href } from '../../router';
import { answerUpdateQuestion, asksConsent, readUpdateStatus, updateStatus } from './update';
import { FormProblem } from '../../components/form';

const dismissedKey = 'tarnwick.update.dismissed';

function dismissed(): string | null {
    try {
        return localStorage.getItem(dismissedKey);
    } catch {
        return null;
    }
}

export function UpdateNotice() {
    const [problem, setProblem] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [later, setLater] = useState(false);
    const [hidden, setHidden] = useState<string | null>(dismissed);
    useEffect(() => {
        // Refused (no longer an administrator) or away: no notice.
        readUpdateStatus().catch(() => {});
    }, []);
    const status = updateStatus.value;
    if (!status) return null;
    if (asksConsent(status) && !later) {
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
        return (
            <div class="admin-notice card" role="region" aria-label={t('Update check')}>
                <p>
                    {t(
                        'May this server look for new versions of Tarnwick? Now and then it reads a small release file from the project’s release site; the request carries this server’s version and nothing about your music or accounts.',
                    )}
                </p>
                <div class="actions">
                    <button
                        type="button"
                        class="button primary"
                        disabled={busy}
                        onClick={() => answer(true)}
                    >
                        {t('Yes, look for new versions')}
                    </button>
                    <button
                        type="button"
                        class="button"
                        disabled={busy}
                        onClick={() => answer(false)}
                    >
                        {t('No')}
                    </button>
                    <button
                        type="button"
                        class="button subtle"
                        disabled={busy}
                        onClick={() => setLater(true)}
                    >
                        {t('Ask me later')}
                    </button>
                </div>
                <FormProblem text={problem} />
            </div>
        );
    }
    const latest = status.latest;
    if (!status.update_available || !latest || hidden === latest.version) return null;
    return (
        <div class="admin-notice card" role="region" aria-label={t('New version')}>
            <p>
                {t('Tarnwick {version} is available; this server runs {current}.', {
                    version: latest.version,
                    current: status.current,
                })}
            </p>
            <div class="actions">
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
                <a class="button" href={href('admin-server')}>
                    {t('Server page')}
                </a>
                <a class="button" href={latest.page} target="_blank" rel="noopener noreferrer">
                    {t('Release page')}
                </a>
                <button
                    type="button"
                    class="button subtle"
                    onClick={() => {
                        try {
                            localStorage.setItem(dismissedKey, latest.version);
                        } catch {
                            // Hidden for this page only.
                        }
                        setHidden(latest.version);
                    }}
                >
                    {t('Dismiss')}
                </button>
            </div>
        </div>
    );
}
