// Uploading into a library: files dropped on the zone (or chosen) are hashed in the worker,
// offered, sent chunk by chunk with each file's progress and the whole, and committed; each ends
// with its verdict. What a reload interrupted is listed from this browser's note, and goes on
// from what the server holds once the same files are chosen again.
import { signal, type Signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { isAbort, online } from '../../api';
import { commitUpload, negotiateUploads, putUploadChunk, uploadState } from '../../api/libraries';
import { ErrorNote, notifyError } from '../../components/ui';
import { t } from '../../i18n';
import type { LibraryAccess } from '../../types';
import { hashInWorker } from './hasher';
import { isAdmin } from './LibraryAdmin';
import { uploadAll, type UploadItem, type UploadOutcome, type UploadTransport } from './upload';

interface Interrupted {
    name: string;
    size: number;
    sent: number;
}

function noteKey(libraryId: string): string {
    return 'tarnwick.uploads.' + libraryId;
}

function readNote(libraryId: string): Interrupted[] {
    try {
        const kept = JSON.parse(localStorage.getItem(noteKey(libraryId)) ?? '[]') as unknown;
        if (!Array.isArray(kept)) return [];
        return kept
            .filter(
                (x): x is Interrupted =>
                    !!x &&
                    typeof x.name === 'string' &&
                    typeof x.size === 'number' &&
                    typeof x.sent === 'number',
            )
            .slice(0, 200);
    } catch {
        return [];
    }
}

function writeNote(libraryId: string, items: UploadItem[]): void {
    try {
        const open = items
            .filter((i) => i.sessionId && i.phase !== 'done')
            .map((i) => ({ name: i.name, size: i.size, sent: i.sent }));
        if (open.length === 0) localStorage.removeItem(noteKey(libraryId));
        else localStorage.setItem(noteKey(libraryId), JSON.stringify(open));
    } catch {
        // No storage: a reload cannot list what it interrupted, and resuming still works.
    }
}

// A pause begun while the connection is away ends as soon as it returns (the client's probe of
// the server says so), so an upload goes on at once rather than at the end of its back-off.
function pause(ms: number, signal: AbortSignal): Promise<void> {
    return new Promise((resolve) => {
        const timer = setTimeout(done, ms);
        let away = !online.value;
        const stop = online.subscribe((up) => {
            if (!up) away = true;
            else if (away) done();
        });
        function done() {
            clearTimeout(timer);
            stop();
            signal.removeEventListener('abort', done);
            resolve();
        }
        signal.addEventListener('abort', done, { once: true });
    });
}

function transport(libraryId: string, signal: AbortSignal): UploadTransport {
    return {
        negotiate: (offers) =>
            negotiateUploads(libraryId, { offers }, signal).then((a) => a.verdicts),
        put: (sessionId, index, body) => putUploadChunk(sessionId, index, body, signal),
        state: (sessionId) => uploadState(sessionId, signal),
        commit: (sessionId) => commitUpload(sessionId, signal),
        hash: hashInWorker,
        wait: pause,
        connected: () => online.value,
    };
}

export function outcomeText(outcome: UploadOutcome): string {
    if (outcome.kind === 'added') return t('Added');
    if (outcome.kind === 'duplicate') return t('Already in the library');
    switch (outcome.reason) {
        case 'unsupported_format':
            return t('Refused: not a kind of file the library reads');
        case 'too_large':
            return t('Refused: larger than the server takes');
        case 'quota_exceeded':
            return t('Refused: the library’s upload space is full');
        case 'library_closed':
            return t('Refused: the library takes no uploads');
        case 'too_many_sessions':
            return t('Refused: too many unfinished uploads; finish or let them expire first');
        case 'empty':
            return t('Refused: the file is empty');
        case 'same_file':
            return t('Left out: the same file as {name}', { name: outcome.message ?? '' });
        case 'unreadable':
            return t('Refused: {reason}', {
                reason: outcome.message ?? t('the file could not be read'),
            });
        default:
            return t('Failed: {reason}', { reason: outcome.message ?? t('the server refused it') });
    }
}

function phaseText(item: UploadItem): string {
    switch (item.phase) {
        case 'waiting':
            return t('Waiting');
        case 'hashing':
            return t('Reading');
        case 'offered':
            return t('Offered');
        case 'sending':
            return t('Sending');
        case 'committing':
            return t('Adding');
        default:
            return item.outcome ? outcomeText(item.outcome) : '';
    }
}

let nextKey = 0;

/**
 * One library's uploads, kept outside the page: they go on while the person moves between the
 * library's pages, and when the shell redraws the view after a lost connection comes back.
 */
interface UploadRun {
    items: Signal<UploadItem[]>;
    running: Signal<boolean>;
    control: AbortController | null;
}

const runs = new Map<string, UploadRun>();

function runFor(libraryId: string): UploadRun {
    let run = runs.get(libraryId);
    if (!run) {
        run = { items: signal([]), running: signal(false), control: null };
        runs.set(libraryId, run);
    }
    return run;
}

function addFiles(libraryId: string, files: File[], reload: () => void): void {
    if (files.length === 0) return;
    const run = runFor(libraryId);
    const added = files.map<UploadItem>((file) => ({
        key: ++nextKey,
        name: file.name,
        size: file.size,
        file,
        phase: 'waiting',
        hashed: 0,
        sent: 0,
    }));
    // A finished row of the same name gives way to the new attempt.
    run.items.value = [
        ...run.items.value.filter(
            (i) => i.phase !== 'done' || !added.some((a) => a.name === i.name),
        ),
        ...added,
    ];
    if (!run.running.value) void drain(libraryId, run, reload);
}

async function drain(libraryId: string, run: UploadRun, reload: () => void): Promise<void> {
    run.running.value = true;
    const controller = new AbortController();
    run.control = controller;
    let refresh = 0;
    const update = () => {
        // Progress comes per chunk; the list redraws at most once a frame.
        if (refresh) return;
        refresh = requestAnimationFrame(() => {
            refresh = 0;
            run.items.value = [...run.items.value];
            writeNote(libraryId, run.items.value);
        });
    };
    let added = false;
    try {
        for (;;) {
            const batch = run.items.value.filter((i) => i.phase === 'waiting' && !i.outcome);
            if (batch.length === 0) break;
            await uploadAll(
                batch,
                transport(libraryId, controller.signal),
                update,
                controller.signal,
            );
            added ||= batch.some((i) => i.outcome?.kind === 'added');
        }
    } catch (err) {
        if (!isAbort(err)) notifyError(err);
    } finally {
        cancelAnimationFrame(refresh);
        writeNote(libraryId, run.items.value);
        // Stopped part-way: the server keeps what it has, and the same file chosen again goes on.
        for (const item of run.items.value) {
            if (item.phase !== 'done' && item.phase !== 'waiting') {
                item.phase = 'done';
                item.outcome = {
                    kind: 'refused',
                    reason: 'failed',
                    message: t('stopped; choose the file again to go on from where it stopped'),
                };
            }
        }
        run.items.value = [...run.items.value];
        run.running.value = false;
        run.control = null;
        if (added) reload();
    }
}

export function UploadsTab({ library, reload }: { library: LibraryAccess; reload: () => void }) {
    const run = runFor(library.id);
    const items = run.items.value;
    const running = run.running.value;
    const [over, setOver] = useState(false);
    const [interrupted] = useState(() => readNote(library.id));
    const start = (files: File[]) => addFiles(library.id, files, reload);

    if (!library.accepts_uploads)
        return (
            <>
                <h2>{t('Uploads')}</h2>
                <ErrorNote
                    error={
                        new Error(
                            isAdmin()
                                ? t(
                                      'This library takes no uploads. Turn on “Accept uploaded files” in its settings first.',
                                  )
                                : t(
                                      'This library takes no uploads. An administrator can open it to them.',
                                  ),
                        )
                    }
                />
            </>
        );

    const total = items.reduce((n, i) => n + i.size, 0);
    const done = items.reduce((n, i) => n + (i.phase === 'done' ? i.size : i.sent), 0);
    return (
        <>
            <h2>{t('Uploads')}</h2>
            {interrupted.length > 0 && items.length === 0 && (
                <div class="la-note" role="status">
                    <p>
                        {t(
                            'These uploads were interrupted. Choose the same files again and they go on from what the server already has:',
                        )}
                    </p>
                    <ul>
                        {interrupted.map((i) => (
                            <li key={i.name}>
                                {t('{name}: {sent} of {size} bytes sent', {
                                    name: i.name,
                                    sent: i.sent,
                                    size: i.size,
                                })}
                            </li>
                        ))}
                    </ul>
                </div>
            )}
            <div
                class={'la-drop' + (over ? ' la-over' : '')}
                onDragOver={(e) => {
                    e.preventDefault();
                    setOver(true);
                }}
                onDragLeave={() => setOver(false)}
                onDrop={(e) => {
                    e.preventDefault();
                    setOver(false);
                    start([...(e.dataTransfer?.files ?? [])]);
                }}
            >
                <p>{t('Drop audio files here to add them to {name}', { name: library.name })}</p>
                <label class="button">
                    <span>{t('Choose files')}</span>
                    <input
                        type="file"
                        multiple
                        class="la-file-input"
                        aria-label={t('Choose files to upload')}
                        onChange={(e) => {
                            const el = e.target as HTMLInputElement;
                            start([...(el.files ?? [])]);
                            el.value = '';
                        }}
                    />
                </label>
            </div>
            {items.length > 0 && (
                <>
                    <div class="la-overall">
                        <span>{t('Overall')}</span>
                        <progress
                            max={Math.max(1, total)}
                            value={done}
                            aria-label={t('Overall progress')}
                        />
                        {running && (
                            <button
                                type="button"
                                class="button subtle"
                                onClick={() => run.control?.abort()}
                            >
                                {t('Stop')}
                            </button>
                        )}
                    </div>
                    <ul class="la-uploads" aria-label={t('Uploads')}>
                        {items.map((i) => (
                            <li key={i.key} data-outcome={i.outcome?.kind ?? ''}>
                                <span class="la-upload-name">{i.name}</span>
                                <progress
                                    max={Math.max(1, i.size)}
                                    value={
                                        i.phase === 'hashing'
                                            ? i.hashed
                                            : i.phase === 'done'
                                              ? i.size
                                              : i.sent
                                    }
                                    aria-label={t('Progress of {name}', { name: i.name })}
                                />
                                <span class="la-upload-state">{phaseText(i)}</span>
                            </li>
                        ))}
                    </ul>
                </>
            )}
        </>
    );
}
