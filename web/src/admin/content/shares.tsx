// The signed-in person's shares: what each holds, how often it was opened and until when it
// lives; its description, expiry and visit cap edited, its link copied, the share deleted.
import { useState } from 'preact/hooks';
import { errorMessage } from '../../api';
import { getTrack } from '../../api/catalog';
import { deleteShare, listShares, updateShare } from '../../api/shares';
import { shareLink } from '../../components/Share';
import { Async, Empty, notify, notifyError, useLoad, useTitle } from '../../components/ui';
import { t } from '../../i18n';
import { href } from '../../router';
import type { Share } from '../../types';
import { ConfirmBar, trackCount, when } from './common';
import { forgetShareLink, knownShareLink } from './share-links';
import { FormProblem } from '../../components/form';

/** How many of a share's tracks are named in the list; the rest are counted. */
const namedTracks = 5;

export function SharesPage() {
    useTitle(t('Shares'));
    const shares = useLoad((signal) => listShares(signal), []);
    return (
        <section class="page adm-c" aria-labelledby="adm-c-shares-title">
            <div class="page-head">
                <h1 id="adm-c-shares-title">{t('My shares')}</h1>
            </div>
            <Async loaded={shares}>
                {(list) =>
                    list.length === 0 ? (
                        <Empty>
                            {t(
                                'You have not shared anything yet. Share a song, an album or the queue from its page.',
                            )}
                        </Empty>
                    ) : (
                        <ul class="adm-c-shares" aria-label={t('Shares')}>
                            {list.map((s) => (
                                <ShareItem key={s.id} share={s} changed={shares.reload} />
                            ))}
                        </ul>
                    )
                }
            </Async>
        </section>
    );
}

function dateInput(ms: number | null): string {
    if (!ms) return '';
    const d = new Date(ms);
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function ShareItem({ share, changed }: { share: Share; changed: () => void }) {
    const [editing, setEditing] = useState(false);
    const [deleting, setDeleting] = useState(false);
    const link = shareLink(share) ?? knownShareLink(share.id);
    const name = share.description || t('Share of {date}', { date: when(share.created_at) });
    const expired = share.expires_at != null && share.expires_at <= Date.now();
    const full = share.max_visits != null && share.visit_count >= share.max_visits;
    return (
        <li class="adm-c-share" aria-label={name}>
            <h2>{name}</h2>
            <ShareTracks ids={share.track_ids} />
            <p class="hint">
                {share.max_visits != null
                    ? t('Opened {n} of {max} times.', {
                          n: share.visit_count,
                          max: share.max_visits,
                      })
                    : share.visit_count === 1
                      ? t('Opened once.')
                      : t('Opened {n} times.', { n: share.visit_count })}{' '}
                {share.expires_at === null
                    ? t('Never expires.')
                    : expired
                      ? t('Expired {date}.', { date: when(share.expires_at) })
                      : t('Expires {date}.', { date: when(share.expires_at) })}
                {(expired || full) && ' ' + t('Visitors can no longer open it.')}
            </p>
            {!link && (
                <p class="hint">
                    {t(
                        'The link was shown when the share was made and this browser did not keep it; the server cannot show it again.',
                    )}
                </p>
            )}
            {link && (
                <p class="adm-c-link">
                    <a href={link} target="_blank" rel="noopener">
                        {link}
                    </a>
                </p>
            )}
            <div class="adm-c-actions">
                {link && (
                    <button
                        type="button"
                        class="button"
                        onClick={() =>
                            navigator.clipboard.writeText(link).then(
                                () => notify(t('The link was copied.')),
                                () =>
                                    notify(
                                        t(
                                            'The link could not be copied; select it and copy it by hand.',
                                        ),
                                        'error',
                                    ),
                            )
                        }
                    >
                        {t('Copy the link')}
                    </button>
                )}
                <button
                    type="button"
                    class="button"
                    aria-expanded={editing}
                    onClick={() => setEditing(!editing)}
                >
                    {t('Edit')}
                </button>
                <button type="button" class="button adm-c-danger" onClick={() => setDeleting(true)}>
                    {t('Delete')}
                </button>
            </div>
            {editing && (
                <ShareEditor
                    share={share}
                    done={() => {
                        setEditing(false);
                        changed();
                    }}
                />
            )}
            {deleting && (
                <ConfirmBar
                    says={t(
                        'Delete “{name}”? Its link stops working for everyone who has it; the songs stay in the library.',
                        { name },
                    )}
                    action={t('Delete the share')}
                    danger
                    run={async () => {
                        try {
                            await deleteShare(share.id);
                            forgetShareLink(share.id);
                            notify(t('The share was deleted.'));
                            changed();
                        } catch (e) {
                            notifyError(e);
                        }
                    }}
                    cancel={() => setDeleting(false)}
                />
            )}
        </li>
    );
}

function ShareTracks({ ids }: { ids: string[] }) {
    const songs = useLoad(
        (signal) =>
            Promise.all(
                ids.slice(0, namedTracks).map((id) => getTrack(id, signal).catch(() => null)),
            ),
        [ids.join(',')],
    );
    const more = ids.length - namedTracks;
    return (
        <p>
            {trackCount(ids.length)}
            {songs.data && ': '}
            {songs.data?.map((s, i) =>
                s ? (
                    <span key={s.id}>
                        {i > 0 && ', '}
                        <a href={href('content', 'track', s.id)}>{s.title}</a>
                    </span>
                ) : null,
            )}
            {more > 0 && ' ' + t('and {n} more', { n: more })}
        </p>
    );
}

function ShareEditor({ share, done }: { share: Share; done: () => void }) {
    const [description, setDescription] = useState(share.description ?? '');
    const [expiry, setExpiry] = useState(dateInput(share.expires_at ?? null));
    const [maxVisits, setMaxVisits] = useState(
        share.max_visits == null ? '' : String(share.max_visits),
    );
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const submit = async () => {
        const body: {
            description?: string;
            expires_at?: number;
            max_visits?: number;
            clear: string[];
        } = { clear: [] };
        if (description.trim()) body.description = description.trim();
        else body.clear.push('description');
        if (expiry) {
            // The end of the chosen day, here.
            const end = new Date(expiry + 'T23:59:59').getTime();
            if (!Number.isFinite(end)) return setError(t('The expiry is not a date.'));
            body.expires_at = end;
        } else body.clear.push('expires_at');
        if (maxVisits.trim()) {
            if (!/^\d{1,9}$/.test(maxVisits.trim()) || Number(maxVisits) < 1)
                return setError(t('The visit limit must be a whole number of at least one.'));
            body.max_visits = Number(maxVisits);
        } else body.clear.push('max_visits');
        setBusy(true);
        setError(null);
        try {
            await updateShare(share.id, body);
            notify(t('The share was saved.'));
            done();
        } catch (e) {
            setError(errorMessage(e));
        } finally {
            setBusy(false);
        }
    };
    return (
        <form
            class="form adm-c-share-edit"
            aria-label={t('Edit the share')}
            onSubmit={(e) => {
                e.preventDefault();
                void submit();
            }}
        >
            <label>
                <span>{t('Description')}</span>
                <input
                    type="text"
                    value={description}
                    maxLength={500}
                    onInput={(e) => setDescription((e.target as HTMLInputElement).value)}
                />
            </label>
            <label>
                <span>{t('Expires after (empty: never)')}</span>
                <input
                    type="date"
                    value={expiry}
                    onInput={(e) => setExpiry((e.target as HTMLInputElement).value)}
                />
            </label>
            <label>
                <span>{t('Visit limit (empty: none)')}</span>
                <input
                    type="text"
                    inputMode="numeric"
                    value={maxVisits}
                    onInput={(e) => setMaxVisits((e.target as HTMLInputElement).value)}
                />
            </label>
            <FormProblem text={error} />
            <div class="adm-c-actions">
                <button type="submit" class="button primary" disabled={busy}>
                    {t('Save the share')}
                </button>
                <button type="button" class="button" onClick={done} disabled={busy}>
                    {t('Cancel')}
                </button>
            </div>
        </form>
    );
}
