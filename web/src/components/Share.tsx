// Sharing: a signed-in person makes a public link to a song, an album or the queue and copies it.
// One dialog for the whole client, opened through `openShare`.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorMessage } from '../api';
import { createShare } from '../api/shares';
import { t } from '../i18n';
import type { Share } from '../types';
import { rememberShareLink } from '../admin/content/share-links';
import { FormProblem } from './form';

interface ShareRequest {
    /** What is shared, for the dialog's title: "the album Blue", "the queue" (already translated). */
    what: string;
    trackIds: string[];
    description?: string;
}

const request = signal<ShareRequest | null>(null);

/** Opens the share dialog for these tracks. */
export function openShare(what: string, trackIds: string[], description?: string): void {
    request.value = { what, trackIds, description };
}

/** The link a visitor opens: the server's answer made absolute against this page's origin. */
export function shareLink(share: Share): string | null {
    if (!share.url) return null;
    return new URL(share.url, location.origin).href;
}

const day = 24 * 60 * 60 * 1000;
const expiries: Array<{ label: () => string; ms: number | null }> = [
    { label: () => t('Never'), ms: null },
    { label: () => t('In a day'), ms: day },
    { label: () => t('In a week'), ms: 7 * day },
    { label: () => t('In 30 days'), ms: 30 * day },
];

export function ShareDialog() {
    const current = request.value;
    const dialog = useRef<HTMLDialogElement>(null);
    const [description, setDescription] = useState('');
    const [expiry, setExpiry] = useState(0);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [link, setLink] = useState<string | null>(null);
    const [copied, setCopied] = useState(false);
    const linkInput = useRef<HTMLInputElement>(null);

    useEffect(() => {
        const el = dialog.current;
        if (!el) return;
        if (current) {
            setDescription(current.description ?? '');
            setExpiry(0);
            setError(null);
            setLink(null);
            setCopied(false);
            setBusy(false);
            if (!el.open) el.showModal();
        } else if (el.open) {
            el.close();
        }
    }, [current]);

    const close = () => {
        request.value = null;
    };

    // Back (or any move to another view) closes the dialog rather than leaving it over the next.
    useEffect(() => {
        if (!current) return;
        const leave = () => {
            request.value = null;
        };
        window.addEventListener('popstate', leave);
        window.addEventListener('hashchange', leave);
        return () => {
            window.removeEventListener('popstate', leave);
            window.removeEventListener('hashchange', leave);
        };
    }, [current]);

    const create = async (e: Event) => {
        e.preventDefault();
        if (!current) return;
        setBusy(true);
        setError(null);
        try {
            const chosen = expiries[expiry]!.ms;
            const share = await createShare({
                track_ids: current.trackIds,
                ...(description.trim() ? { description: description.trim() } : {}),
                ...(chosen !== null ? { expires_at: Date.now() + chosen } : {}),
            });
            const made = shareLink(share);
            rememberShareLink(share.id, made);
            if (!made)
                setError(
                    t('The link was made, but the server has no public address to put in it.'),
                );
            setLink(made);
        } catch (err) {
            setError(errorMessage(err));
        } finally {
            setBusy(false);
        }
    };

    const copy = async () => {
        if (!link) return;
        try {
            await navigator.clipboard.writeText(link);
            setCopied(true);
        } catch {
            // No clipboard access here: leave the link selected for the person to copy.
            linkInput.current?.select();
            setCopied(false);
        }
    };

    return (
        <dialog
            ref={dialog}
            class="dialog"
            aria-labelledby="share-title"
            onClose={close}
            onCancel={close}
        >
            {current && (
                <div class="dialog-body">
                    <h2 id="share-title">{t('Share {what}', { what: current.what })}</h2>
                    {!link ? (
                        <form class="form" onSubmit={create}>
                            <label>
                                <span>{t('Description')}</span>
                                <input
                                    value={description}
                                    maxLength={500}
                                    onInput={(e) =>
                                        setDescription((e.target as HTMLInputElement).value)
                                    }
                                />
                            </label>
                            <label>
                                <span>{t('Link expires')}</span>
                                <select
                                    value={String(expiry)}
                                    onChange={(e) =>
                                        setExpiry(Number((e.target as HTMLSelectElement).value))
                                    }
                                >
                                    {expiries.map((x, i) => (
                                        <option key={x.ms ?? 0} value={String(i)}>
                                            {x.label()}
                                        </option>
                                    ))}
                                </select>
                            </label>
                            <FormProblem text={error} />
                            <div class="dialog-actions">
                                <button type="button" class="button" onClick={close}>
                                    {t('Cancel')}
                                </button>
                                <button type="submit" class="button primary" disabled={busy}>
                                    {busy ? t('Making the link…') : t('Create link')}
                                </button>
                            </div>
                        </form>
                    ) : (
                        <div class="form">
                            <label>
                                <span>{t('Share link')}</span>
                                <input
                                    ref={linkInput}
                                    readOnly
                                    value={link}
                                    onFocus={(e) => (e.target as HTMLInputElement).select()}
                                />
                            </label>
                            <p class="hint" role="status">
                                {copied
                                    ? t('Copied to the clipboard.')
                                    : t('Anyone with this link can listen, without an account.')}
                            </p>
                            <div class="dialog-actions">
                                <button type="button" class="button" onClick={close}>
                                    {t('Done')}
                                </button>
                                <button
                                    type="button"
                                    class="button primary"
                                    onClick={() => void copy()}
                                >
                                    {t('Copy link')}
                                </button>
                            </div>
                        </div>
                    )}
                </div>
            )}
        </dialog>
    );
}
