// Shared bits of every view: the loading state, the failure note with the server's words,
// short notices, and a hook that loads data and cancels the load it supersedes.
import { signal } from '@preact/signals';
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { errorMessage, isAbort } from '../api';
import { t } from '../i18n';

/** `label` is the whole line, "Reading the lyrics…" */
export function Loading({ label }: { label?: string }) {
    return (
        <p class="loading" role="status">
            <span class="spinner" aria-hidden="true" />
            {label ?? t('Loading…')}
        </p>
    );
}

export function ErrorNote({ error, retry }: { error: unknown; retry?: () => void }) {
    return (
        <div class="error-note" role="alert">
            <p>{errorMessage(error)}</p>
            {retry && (
                <button type="button" class="button" onClick={retry}>
                    {t('Try again')}
                </button>
            )}
        </div>
    );
}

export function Empty({ children }: { children: ComponentChildren }) {
    return <p class="empty">{children}</p>;
}

// ---- Notices ----

export interface Notice {
    id: number;
    text: string;
    kind: 'info' | 'error';
}

export const notices = signal<Notice[]>([]);
let noticeId = 0;

export function notify(text: string, kind: Notice['kind'] = 'info'): void {
    const id = ++noticeId;
    notices.value = [...notices.value.slice(-3), { id, text, kind }];
    setTimeout(() => {
        notices.value = notices.value.filter((n) => n.id !== id);
    }, 6000);
}

export function notifyError(error: unknown): void {
    if (isAbort(error)) return;
    notify(errorMessage(error), 'error');
}

export function Notices() {
    return (
        <div class="notices" role="status" aria-live="polite">
            {notices.value.map((n) => (
                <p key={n.id} class={'notice notice-' + n.kind}>
                    {n.text}
                </p>
            ))}
        </div>
    );
}

// ---- Loading data ----

export interface Loaded<T> {
    data: T | undefined;
    error: unknown;
    loading: boolean;
    reload: () => void;
}

/** Runs load(signal) whenever deps change; an older load still running is aborted. */
export function useLoad<T>(load: (signal: AbortSignal) => Promise<T>, deps: unknown[]): Loaded<T> {
    const [state, setState] = useState<{ data?: T; error?: unknown; loading: boolean }>({
        loading: true,
    });
    const [tick, setTick] = useState(0);
    useEffect(() => {
        const controller = new AbortController();
        setState((s) => ({ data: s.data, loading: true }));
        load(controller.signal).then(
            (data) => {
                if (!controller.signal.aborted) setState({ data, loading: false });
            },
            (error) => {
                if (!controller.signal.aborted && !isAbort(error))
                    setState({ error, loading: false });
            },
        );
        return () => controller.abort();
    }, [...deps, tick]);
    return {
        data: state.data,
        error: state.error,
        loading: state.loading,
        reload: () => setTick((t) => t + 1),
    };
}

/** Shows loading, the failure, or the data through render. */
export function Async<T>({
    loaded,
    children,
}: {
    loaded: Loaded<T>;
    children: (data: T) => ComponentChildren;
}) {
    if (loaded.error !== undefined) return <ErrorNote error={loaded.error} retry={loaded.reload} />;
    if (loaded.data === undefined) return <Loading />;
    return <>{children(loaded.data)}</>;
}

// The tab's title: the song (or station) while one plays, else the view's own.
const pageTitle = signal('Tarnwick');
export const playingTitle = signal<string | null>(null);

export function showTitle(): void {
    document.title = playingTitle.value ?? pageTitle.value;
}

/** Sets the document title for a view. */
export function useTitle(title: string | undefined): void {
    useEffect(() => {
        pageTitle.value = title ? t('{title} · Tarnwick', { title }) : 'Tarnwick';
        showTitle();
    }, [title]);
}
