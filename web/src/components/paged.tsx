// A list read page by page: the next page is asked for when the end of what is shown comes
// near the view (or when "Show more" is pressed); a change of query starts over and cancels the
// page still on its way.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isAbort } from '../api';
import { t } from '../i18n';
import { ErrorNote, Loading } from './ui';

export interface Paged<T> {
    items: T[];
    done: boolean;
    loading: boolean;
    error: unknown;
    more: () => void;
}

export function usePaged<T>(
    fetchPage: (offset: number, limit: number, signal: AbortSignal) => Promise<T[]>,
    deps: unknown[],
    pageSize = 100,
): Paged<T> {
    const [items, setItems] = useState<T[]>([]);
    const [done, setDone] = useState(false);
    const [loading, setLoading] = useState(false);
    const [error, setError] = useState<unknown>(undefined);
    const state = useRef({
        controller: null as AbortController | null,
        offset: 0,
        busy: false,
        done: false,
    });

    const load = () => {
        const s = state.current;
        if (s.busy || s.done) return;
        s.busy = true;
        setLoading(true);
        setError(undefined);
        const controller = s.controller ?? new AbortController();
        s.controller = controller;
        fetchPage(s.offset, pageSize, controller.signal).then(
            (page) => {
                if (controller.signal.aborted) return;
                s.busy = false;
                s.offset += page.length;
                if (page.length < pageSize) {
                    s.done = true;
                    setDone(true);
                }
                setItems((old) => old.concat(page));
                setLoading(false);
            },
            (err) => {
                if (controller.signal.aborted || isAbort(err)) return;
                s.busy = false;
                setError(err);
                setLoading(false);
            },
        );
    };

    useEffect(() => {
        state.current.controller?.abort();
        state.current = { controller: null, offset: 0, busy: false, done: false };
        setItems([]);
        setDone(false);
        load();
        return () => state.current.controller?.abort();
    }, deps);

    return { items, done, loading, error, more: load };
}

/** Sits after a paged list: asks for more when it comes into view. */
export function MoreTrigger<T>({ paged, label }: { paged: Paged<T>; label?: string }) {
    const mark = useRef<HTMLDivElement>(null);
    useEffect(() => {
        const el = mark.current;
        if (
            !el ||
            paged.done ||
            paged.error !== undefined ||
            typeof IntersectionObserver === 'undefined'
        )
            return;
        const observer = new IntersectionObserver(
            (entries) => {
                if (entries.some((e) => e.isIntersecting)) paged.more();
            },
            { rootMargin: '600px' },
        );
        observer.observe(el);
        return () => observer.disconnect();
    }, [paged.done, paged.error, paged.items.length, paged.loading]);
    if (paged.error !== undefined) return <ErrorNote error={paged.error} retry={paged.more} />;
    if (paged.done) return null;
    return (
        <div ref={mark} class="more">
            {paged.loading ? (
                <Loading />
            ) : (
                <button type="button" class="button subtle" onClick={paged.more}>
                    {label ?? t('Show more')}
                </button>
            )}
        </div>
    );
}
