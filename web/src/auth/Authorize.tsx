// The consent page a native client opens in the browser (`/authorize?client_id=…`): shown to the
// signed-in person, it names the app and the address the answer goes to; approving posts the
// request and follows the address the server answers with the code, cancelling sends the browser
// to the app with `error=access_denied`. A request that cannot be approved offers nothing.
import { useState } from 'preact/hooks';
import { errorMessage, session } from '../api';
import { authorizeClient } from '../api/auth';
import { useTitle } from '../components/ui';
import { list, t, tx } from '../i18n';
import { consentRequest, deniedAddress } from './paths';
import { FormProblem } from '../components/form';

export function ConsentPage() {
    useTitle(t('Allow an app to use your account?'));
    const [check] = useState(() => consentRequest(new URLSearchParams(location.search)));
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    const user = session.value?.user;

    const approve = async () => {
        if (!check.ok) return;
        setBusy(true);
        setProblem(null);
        try {
            const answer = await authorizeClient(check.request);
            location.assign(answer.redirect_to);
        } catch (error) {
            setProblem(errorMessage(error));
            setBusy(false);
        }
    };
    const cancel = () => {
        if (!check.ok) return;
        setBusy(true);
        location.assign(deniedAddress(check.request.redirect_uri, check.request.state ?? null));
    };

    return (
        <main id="main" class="center-page">
            <section class="card auth-card wide consent" aria-labelledby="consent-title">
                <h1 id="consent-title">{t('Allow an app to use your account?')}</h1>
                {check.ok ? (
                    <>
                        {user && (
                            <p>
                                {tx('An app asks to use Tarnwick as {name}.', {
                                    name: <strong>{user.username}</strong>,
                                })}
                            </p>
                        )}
                        <dl class="consent-facts">
                            <dt>{t('App')}</dt>
                            <dd>{check.request.client_id}</dd>
                            <dt>{t('Device name')}</dt>
                            <dd>{check.request.device_name}</dd>
                            <dt>{t('Answer sent to')}</dt>
                            <dd>
                                <code>{check.request.redirect_uri}</code>
                            </dd>
                        </dl>
                        <p class="hint">
                            {t(
                                'Allow it only if you opened this app yourself: it can then do what you can do here.',
                            )}
                        </p>
                        <FormProblem text={problem} />
                        <div class="consent-actions">
                            <button type="button" class="button" disabled={busy} onClick={cancel}>
                                {t('Cancel')}
                            </button>
                            <button
                                type="button"
                                class="button primary"
                                disabled={busy}
                                onClick={() => void approve()}
                            >
                                {t('Allow')}
                            </button>
                        </div>
                    </>
                ) : (
                    <div class="form-error" role="alert">
                        <p>{t('This request from an app cannot be used.')}</p>
                        {check.missing.length > 0 && (
                            <p>
                                {t('It lacks {names}.', {
                                    names: list(check.missing),
                                })}
                            </p>
                        )}
                        {check.refusedRedirect !== null && (
                            <p>
                                {tx('Its answer address {address} is not one an app may use.', {
                                    address: <code>{check.refusedRedirect}</code>,
                                })}
                            </p>
                        )}
                    </div>
                )}
            </section>
        </main>
    );
}
