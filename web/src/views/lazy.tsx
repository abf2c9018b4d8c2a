// A view whose code is fetched the first time it is shown (kept for later visits).
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ErrorNote, Loading } from '../components/ui';

export function lazyView<P extends object>(
    load: () => Promise<ComponentType<P>>,
): ComponentType<P> {
    let loaded: ComponentType<P> | null = null;
    let pending: Promise<ComponentType<P>> | null = null;
    return function Lazy(props: P) {
        const [View, setView] = useState<ComponentType<P> | null>(() => loaded);
        const [error, setError] = useState<unknown>(undefined);
        const [attempt, setAttempt] = useState(0);
        useEffect(() => {
            if (View) return;
            pending ??= load();
            pending.then(
                (c) => {
                    loaded = c;
                    setView(() => c);
                },
                (e) => {
                    pending = null;
                    setError(e);
                },
            );
        }, [attempt]);
        if (error !== undefined)
            return (
                <ErrorNote
                    error={error}
                    retry={() => {
                        setError(undefined);
                        setAttempt((n) => n + 1);
                    }}
                />
            );
        if (!View) return <Loading />;
        return <View {...props} />;
    };
}

export const LazyStatsPage = lazyView(() => import('./Stats').then((m) => m.StatsPage));

export const LazyFullView = lazyView(() => import('../player/FullView').then((m) => m.FullView));
