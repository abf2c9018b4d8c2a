// The sign-in page: the password form and, when the server has an identity provider, its button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorMessage, lastUsername, signIn, signInMethods } from '../api';
import { Loading, useTitle } from '../components/ui';
import { t } from '../i18n';
import type { SignInMethods } from '../types';
import { startProviderSignIn } from './oidc';
import { FormProblem } from '../components/form';

export function SignInPage() {
    useTitle(t('Sign in'));
    const [methods, setMethods] = useState<SignInMethods | null>(null);
    const [methodsError, setMethodsError] = useState<string | null>(null);
    const [username, setUsername] = useState(lastUsername);
    const [password, setPassword] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const first = useRef<HTMLInputElement>(null);

    useEffect(() => {
        signInMethods().then(setMethods, (e) => {
            // Without the list the password form is still the likely way in.
            setMethodsError(errorMessage(e));
            setMethods({ password: true, oidc: null });
        });
    }, []);
    const secret = useRef<HTMLInputElement>(null);
    useEffect(() => (lastUsername ? secret.current : first.current)?.focus(), [methods]);

    const submit = async (e: Event) => {
        e.preventDefault();
        setBusy(true);
        setError(null);
        try {
            await signIn(username.trim(), password);
        } catch (err) {
            setError(errorMessage(err));
            setBusy(false);
        }
    };
    const provider = async () => {
        setBusy(true);
        setError(null);
        try {
            await startProviderSignIn();
        } catch (err) {
            setError(errorMessage(err));
            setBusy(false);
        }
    };

    return (
        <main id="main" class="center-page">
            <section class="card auth-card" aria-labelledby="signin-title">
                <div class="brand big" aria-hidden="true">
                    <span class="brand-mark" />
                </div>
                <h1 id="signin-title">{t('Sign in to Tarnwick')}</h1>
                {!methods && <Loading />}
                {methodsError && <p class="hint">{methodsError}</p>}
                {methods?.password && (
                    <form class="form" onSubmit={submit}>
                        <label>
                            <span>{t('User name')}</span>
                            <input
                                ref={first}
                                name="username"
                                autocomplete="username"
                                required
                                value={username}
                                onInput={(e) => setUsername((e.target as HTMLInputElement).value)}
                            />
                        </label>
                        <label>
                            <span>{t('Password')}</span>
                            <input
                                ref={secret}
                                name="password"
                                type="password"
                                autocomplete="current-password"
                                required
                                value={password}
                                onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
                            />
                        </label>
                        <FormProblem text={error} />
                        <button type="submit" class="button primary" disabled={busy}>
                            {busy ? t('Signing in…') : t('Sign in')}
                        </button>
                    </form>
                )}
                {methods?.oidc && (
                    <div class="provider">
                        {methods.password && <p class="or">{t('or')}</p>}
                        {methods.oidc.available_here ? (
                            <button
                                type="button"
                                class="button"
                                disabled={busy}
                                onClick={() => void provider()}
                            >
                                {t('Sign in with {provider}', { provider: methods.oidc.name })}
                            </button>
                        ) : (
                            <p class="hint">
                                {t(
                                    'Sign-in with {provider} is not available through this address.',
                                    { provider: methods.oidc.name },
                                )}
                            </p>
                        )}
                        {!methods.password && error && (
                            <p class="form-error" role="alert">
                                {error}
                            </p>
                        )}
                    </div>
                )}
            </section>
        </main>
    );
}
