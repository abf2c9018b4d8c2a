// The identity provider's pages of this client outside the hash routes: the invitation an
// administrator sends (`/login/oidc/invitation#<token>`), whose one button starts the provider's
// sign-in that links the identity to the invited account, and the provider's return
// (`/login/oidc`) when this tab holds no attempt it could finish.
import { useEffect, useState } from 'preact/hooks';
import { errorMessage, signInMethods, url } from '../api';
import { Loading, useTitle } from '../components/ui';
import { t } from '../i18n';
import type { SignInMethods } from '../types';
import { startInvitationLink } from './oidc';
import { FormProblem } from '../components/form';

export function InvitationPage() {
    useTitle(t('Link your account'));
    // The token is the address's fragment: it never reaches the server's logs.
    const [token] = useState(() => decodeFragment(location.hash));
    const [methods, setMethods] = useState<SignInMethods | null>(null);
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    useEffect(() => {
        signInMethods().then(setMethods, (e) => {
            setProblem(errorMessage(e));
            setMethods({ password: false, oidc: null });
        });
    }, []);
    const provider = methods?.oidc ?? null;

    const start = async () => {
        setBusy(true);
        setProblem(null);
        try {
            await startInvitationLink(token);
        } catch (error) {
            setProblem(errorMessage(error));
            setBusy(false);
        }
    };

    return (
        <main id="main" class="center-page">
            <section class="card auth-card" aria-labelledby="invitation-title">
                <h1 id="invitation-title">{t('Link your account')}</h1>
                {!methods ? (
                    <Loading />
                ) : token === '' ? (
                    <p class="form-error" role="alert">
                        {t(
                            'This invitation address is incomplete: open the whole address you were sent.',
                        )}
                    </p>
                ) : !provider ? (
                    <p class="form-error" role="alert">
                        {t('This server has no sign-in provider to link an account to.')}
                    </p>
                ) : (
                    <div class="provider">
                        <p>
                            {t(
                                'You were invited to sign in to Tarnwick with {provider}. Sign in there once, and your account is linked to it.',
                                { provider: provider.name },
                            )}
                        </p>
                        {provider.available_here ? (
                            <button
                                type="button"
                                class="button primary"
                                disabled={busy}
                                onClick={() => void start()}
                            >
                                {t('Sign in with {provider}', { provider: provider.name })}
                            </button>
                        ) : (
                            <p class="hint">
                                {t(
                                    'Sign-in with {provider} is not available through this address.',
                                    { provider: provider.name },
                                )}
                            </p>
                        )}
                    </div>
                )}
                <FormProblem text={problem} />
            </section>
        </main>
    );
}

function decodeFragment(hash: string): string {
    const text = hash.replace(/^#/, '');
    try {
        return decodeURIComponent(text);
    } catch {
        return text;
    }
}

/** The provider's return to a tab that holds no attempt to finish (another tab, or too late). */
export function ProviderReturnLost() {
    useTitle(t('This sign-in cannot be finished here'));
    return (
        <main id="main" class="center-page">
            <section class="card auth-card" aria-labelledby="return-title">
                <h1 id="return-title">{t('This sign-in cannot be finished here')}</h1>
                <p>
                    {t(
                        'It was started in another tab or window, or it was left too long. Start it again from Tarnwick.',
                    )}
                </p>
                <a class="button primary" href={url('/')}>
                    {t('Back to Tarnwick')}
                </a>
            </section>
        </main>
    );
}
