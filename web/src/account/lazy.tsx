// The account page's chunk is fetched on the first visit to it, so the first load stays small.
import type { FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ErrorNote, Loading } from '../components/ui';
import { t } from '../i18n';

let loaded: FunctionComponent | null = null;

export function AccountRoute() {
    const [Page, setPage] = useState<FunctionComponent | null>(() => loaded);
    const [error, setError] = useState<unknown>(undefined);
    const [attempt, setAttempt] = useState(0);
    useEffect(() => {
        if (Page) return;
        let live = true;
        import('./AccountPage').then(
            (m) => {
                loaded = m.AccountPage;
                if (live) setPage(() => m.AccountPage);
            },
            (e) => {
                if (live) setError(e ?? new Error(t('The account page could not be loaded.')));
            },
        );
        return () => {
            live = false;
        };
    }, [attempt]);
    if (Page) return <Page />;
    if (error !== undefined)
        return (
            <section class="page">
                <ErrorNote
                    error={
                        new Error(
                            t(
                                'The account page could not be loaded. Check the connection and try again.',
                            ),
                        )
                    }
                    retry={() => {
                        setError(undefined);
                        setAttempt((n) => n + 1);
                    }}
                />
            </section>
        );
    return <Loading />;
}
