// The pieces every form shares: the line that says what went wrong, and a secret the server
// shows once (a token, a key), with a copy button.
import { t } from '../i18n';
import { notify } from './ui';

/** What went wrong with the form, read out as it appears; nothing while all is well. */
export function FormProblem({ text }: { text: string | null | undefined }) {
    if (!text) return null;
    return (
        <p class="form-error" role="alert">
            {text}
        </p>
    );
}

/** A secret the server shows once, with a copy button. */
export function ShownOnce({ label, value, note }: { label: string; value: string; note: string }) {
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
                            () => notify(t('Copied.')),
                            () =>
                                notify(
                                    t('Copying was refused; select the text and copy it by hand.'),
                                    'error',
                                ),
                        ) ??
                        notify(
                            t(
                                'Copying is not available here; select the text and copy it by hand.',
                            ),
                            'error',
                        )
                    }
                >
                    {t('Copy')}
                </button>
            </div>
        </div>
    );
}
