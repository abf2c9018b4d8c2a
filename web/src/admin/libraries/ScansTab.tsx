// A library's scans: start one (or a full rescan, which reads every file again) and watch it live
// from the server's event stream, and the library's past scans as the server keeps them, each
// with the files it could not use.
import { useEffect, useState } from 'preact/hooks';
import { errorMessage } from '../../api';
import { listScans, startScan } from '../../api/libraries';
import { Async, ErrorNote, notifyError, useLoad } from '../../components/ui';
import { date, number, t, tn } from '../../i18n';
import type { LibraryAccess } from '../../types';
import type { ScanHistoryItem, ScanJob } from './model';
import { followScan, scanFinished } from './scan-stream';

const historyPage = 20;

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

export function ScansTab({
    library,
    follow,
    reload,
}: {
    library: LibraryAccess;
    follow: string | null;
    reload: () => void;
}) {
    const [live, setLive] = useState<string | null>(follow ?? null);
    // The followed scan is shown above while it runs, and among the past scans once it ended.
    const [liveOver, setLiveOver] = useState(false);
    const [busy, setBusy] = useState(false);
    // Bumped when a followed scan ends, so the history and the library's last-scan line are read
    // again.
    const [round, setRound] = useState(0);
    const history = useLoad(
        (signal) => listScans(library.id, { offset: 0, limit: historyPage }, signal),
        [library.id, round],
    );

    const start = async (full: boolean) => {
        setBusy(true);
        try {
            const queued = await startScan(library.id, { full: full || undefined });
            setLive(queued.scan_id);
            setLiveOver(false);
            setRound((n) => n + 1);
        } catch (err) {
            notifyError(err);
        } finally {
            setBusy(false);
        }
    };
    const ended = () => {
        setLiveOver(true);
        setRound((n) => n + 1);
        reload();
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
                    onClick={() => void start(false)}
                >
                    {t('Scan now')}
                </button>
                <button
                    type="button"
                    class="button"
                    disabled={busy}
                    onClick={() => void start(true)}
                >
                    {t('Full rescan')}
                </button>
            </div>
            <p class="la-muted">
                {t(
                    'A scan reads the files that are new or changed since the last one; a full rescan reads every file again, for tags changed without a new modification time.',
                )}
            </p>
            {live && <LiveScan key={live} scanId={live} onEnd={ended} />}
            <h3>{t('Past scans')}</h3>
            <Async loaded={history}>
                {(scans) => {
                    const past = scans.filter((scan) => liveOver || scan.id !== live);
                    return past.length === 0 ? (
                        <p class="la-muted">{t('No other scans yet.')}</p>
                    ) : (
                        <ul class="la-history">
                            {past.map((scan) => (
                                <PastScan key={scan.id} scan={scan} />
                            ))}
                        </ul>
                    );
                }}
            </Async>
        </>
    );
}

function LiveScan({ scanId, onEnd }: { scanId: string; onEnd: () => void }) {
    const [job, setJob] = useState<ScanJob | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    const [messages, setMessages] = useState<string[]>([]);
    useEffect(() => {
        const controller = new AbortController();
        followScan(
            scanId,
            (record) => {
                setJob(record);
                if (scanFinished(record)) onEnd();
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

export function triggerLabel(trigger: string): string {
    switch (trigger) {
        case 'manual':
            return t('asked for');
        case 'boot':
            return t('at start');
        case 'scheduled':
            return t('scheduled');
        case 'library_added':
            return t('first scan');
        case 'watch':
            return t('a change on disk');
        case 'library_moved':
            return t('library moved');
        default:
            return trigger;
    }
}

function PastScan({ scan }: { scan: ScanHistoryItem }) {
    const when = date(scan.started_at ?? scan.created_at, {
        dateStyle: 'medium',
        timeStyle: 'short',
    });
    return (
        <li>
            <p>
                <strong>{when}</strong>{' '}
                {scan.full_scan
                    ? t('{status}, full rescan ({trigger})', {
                          status: statusLabel(scan.status),
                          trigger: triggerLabel(scan.trigger),
                      })
                    : t('{status} ({trigger})', {
                          status: statusLabel(scan.status),
                          trigger: triggerLabel(scan.trigger),
                      })}
            </p>
            <p class="la-muted">
                {t(
                    '{seen} files seen, {added} added, {changed} changed, {missing} missing, {errors} errors',
                    {
                        seen: number(scan.processed_files),
                        added: number(scan.added),
                        changed: number(scan.updated),
                        missing: number(scan.unavailable),
                        errors: number(scan.errors),
                    },
                )}
            </p>
            {scan.status === 'failed' && scan.message && <p class="la-error">{scan.message}</p>}
            {scan.error_files.length > 0 && (
                <details>
                    <summary>
                        {tn(
                            '{count} file could not be read',
                            '{count} files could not be read',
                            scan.errors,
                        )}
                    </summary>
                    <ul class="la-errors">
                        {scan.error_files.map((file, i) => (
                            <li key={i}>
                                <code>{file.path}</code>: {file.message}
                            </li>
                        ))}
                    </ul>
                    {scan.errors > scan.error_files.length && (
                        <p class="la-muted">
                            {t('The first {shown} are listed.', {
                                shown: number(scan.error_files.length),
                            })}
                        </p>
                    )}
                </details>
            )}
        </li>
    );
}
