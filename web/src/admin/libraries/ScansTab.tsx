// A library's scans: start one and watch it live from the server's event stream, and the scans
// started from this browser, read back by id (the API answers a scan by its id; it keeps no list).
import { useEffect, useState } from 'preact/hooks';
import { api, errorMessage } from '../../api';
import { ErrorNote, notifyError } from '../../components/ui';
import { date, number, t } from '../../i18n';
import type { LibraryAccess } from '../../types';
import type { ScanJob } from './model';
import { followScan, scanFinished } from './scan-stream';

const historyLimit = 20;

function historyKey(libraryId: string): string {
    return 'tarnwick.scans.' + libraryId;
}

export function scanHistory(libraryId: string): string[] {
    try {
        const kept = JSON.parse(localStorage.getItem(historyKey(libraryId)) ?? '[]') as unknown;
        return Array.isArray(kept)
            ? kept.filter((x): x is string => typeof x === 'string').slice(0, historyLimit)
            : [];
    } catch {
        return [];
    }
}

export function rememberScan(libraryId: string, scanId: string): void {
    try {
        const ids = [scanId, ...scanHistory(libraryId).filter((x) => x !== scanId)].slice(
            0,
            historyLimit,
        );
        localStorage.setItem(historyKey(libraryId), JSON.stringify(ids));
    } catch {
        // No storage: the history is this visit's only.
    }
}

export function statusLabel(status: string): string {
    switch (status) {
        case 'queued':
            return t('queued');
        case 'running':
            return t('running');
        case 'completed':
            return t('completed');
        case 'failed':
            return t('failed');
        default:
            return status;
    }
}

export function ScansTab({ library, follow }: { library: LibraryAccess; follow: string | null }) {
    const [ids, setIds] = useState(() => {
        const kept = scanHistory(library.id);
        return follow && !kept.includes(follow) ? [follow, ...kept] : kept;
    });
    const [live, setLive] = useState<string | null>(follow ?? null);
    const [busy, setBusy] = useState(false);

    const start = async () => {
        setBusy(true);
        try {
            const queued = await api<{ scan_id: string }>(`/api/v2/libraries/${library.id}/scans`, {
                method: 'POST',
            });
            rememberScan(library.id, queued.scan_id);
            setIds((old) => [queued.scan_id, ...old.filter((x) => x !== queued.scan_id)]);
            setLive(queued.scan_id);
        } catch (err) {
            notifyError(err);
        } finally {
            setBusy(false);
        }
    };

    return (
        <>
            <h2>{t('Scans')}</h2>
            <p class="la-muted">
                {t('Last scan started {started}; last finished {finished}.', {
                    started: library.last_scan_started_at
                        ? date(library.last_scan_started_at, {
                              dateStyle: 'medium',
                              timeStyle: 'short',
                          })
                        : t('never'),
                    finished: library.last_scan_completed_at
                        ? date(library.last_scan_completed_at, {
                              dateStyle: 'medium',
                              timeStyle: 'short',
                          })
                        : t('never'),
                })}
            </p>
            <div class="la-actions">
                <button
                    type="button"
                    class="button primary"
                    disabled={busy}
                    onClick={() => void start()}
                >
                    {t('Scan now')}
                </button>
            </div>
            <p class="la-muted">
                {t(
                    'A scan reads the files that are new or changed since the last one. A full rescan, which reads every file again, is asked for on the server with “tarnwick-server database rescan-full” and runs at the next scan.',
                )}
            </p>
            {live && <LiveScan key={live} scanId={live} />}
            <h3>{t('Scans started here')}</h3>
            {ids.filter((id) => id !== live).length === 0 ? (
                <p class="la-muted">{t('No other scans were started from this browser.')}</p>
            ) : (
                <ul class="la-history">
                    {ids
                        .filter((id) => id !== live)
                        .map((id) => (
                            <PastScan key={id} scanId={id} />
                        ))}
                </ul>
            )}
        </>
    );
}

function LiveScan({ scanId }: { scanId: string }) {
    const [job, setJob] = useState<ScanJob | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    const [messages, setMessages] = useState<string[]>([]);
    useEffect(() => {
        const controller = new AbortController();
        followScan(
            scanId,
            (record) => {
                setJob(record);
                if (record.message)
                    setMessages((old) =>
                        old.includes(record.message!) ? old : [...old, record.message!].slice(-50),
                    );
            },
            controller.signal,
        ).catch((err) => {
            if (!controller.signal.aborted) setError(err);
        });
        return () => controller.abort();
    }, [scanId]);
    return (
        <section class="la-scan" aria-label={t('Scan in progress')} aria-live="polite">
            {job ? (
                <ScanFigures job={job} />
            ) : (
                <p class="la-muted">{t('Connecting to the scan…')}</p>
            )}
            {job && !scanFinished(job) && job.current_path && (
                <p class="la-path">{t('Reading {path}', { path: job.current_path })}</p>
            )}
            {messages.length > 0 && (
                <>
                    <h4>{t('Errors')}</h4>
                    <ul class="la-errors">
                        {messages.map((m) => (
                            <li key={m}>{m}</li>
                        ))}
                    </ul>
                </>
            )}
            {error !== undefined && (
                <ErrorNote
                    error={
                        new Error(
                            t('The scan’s progress could not be followed: {reason}', {
                                reason: errorMessage(error),
                            }),
                        )
                    }
                />
            )}
        </section>
    );
}

export function ScanFigures({ job }: { job: ScanJob }) {
    const figures: Array<[string, number]> = [
        [t('Files seen'), job.processed_files],
        [t('Added'), job.added],
        [t('Changed'), job.updated],
        [t('Moved'), job.moved],
        [t('Missing'), job.unavailable],
        [t('Skipped'), job.skipped + job.skipped_links + job.excluded],
        [t('Errors'), job.errors],
    ];
    return (
        <div class="la-figures">
            <p class="la-status" data-status={job.status}>
                {t('Status: {status}', { status: statusLabel(job.status) })}
            </p>
            {job.total_files > 0 && !scanFinished(job) && (
                <progress
                    max={job.total_files}
                    value={job.processed_files}
                    aria-label={t('Files read')}
                />
            )}
            <dl>
                {figures.map(([label, value]) => (
                    <div key={label}>
                        <dt>{label}</dt>
                        <dd>{number(value)}</dd>
                    </div>
                ))}
            </dl>
            {job.status === 'failed' && job.message && <p class="la-error">{job.message}</p>}
        </div>
    );
}

function PastScan({ scanId }: { scanId: string }) {
    const [job, setJob] = useState<ScanJob | null | 'gone'>(null);
    useEffect(() => {
        const controller = new AbortController();
        api<ScanJob>(`/api/v2/scans/${scanId}`, { signal: controller.signal }).then(setJob, () => {
            if (!controller.signal.aborted) setJob('gone');
        });
        return () => controller.abort();
    }, [scanId]);
    if (job === null) return <li class="la-muted">{t('Loading')}…</li>;
    if (job === 'gone') return <li class="la-muted">{t('A scan the server no longer knows')}</li>;
    return (
        <li>
            {t(
                '{status}: {seen} files seen, {added} added, {changed} changed, {missing} missing, {errors} errors',
                {
                    status: statusLabel(job.status),
                    seen: job.processed_files,
                    added: job.added,
                    changed: job.updated,
                    missing: job.unavailable,
                    errors: job.errors,
                },
            )}
        </li>
    );
}
