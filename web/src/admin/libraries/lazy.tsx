// The library administration's chunk is fetched at its first visit, so the first load stays small.
import type { FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ErrorNote, Loading } from '../../components/ui';
import { t } from '../../i18n';

type Page = FunctionComponent<{ params: string[] }>;
let loaded: Page | null = null;

export function LibraryAdminRoute({ params }: { params: string[] }) {
    const [Page, setPage] = useState<Page | null>(() => loaded);
    const [failed, setFailed] = useState(false);
    const [attempt, setAttempt] = useState(0);
    useEffect(() => {
        if (Page) return;
        let live = true;
        import('./LibraryAdmin').then(
            (m) => {
                loaded = m.LibraryAdmin;
                if (live) setPage(() => m.LibraryAdmin);
            },
            () => {
                if (live) setFailed(true);
            },
        );
        return () => {
            live = false;
        };
    }, [attempt]);
    if (Page) return <Page params={params} />;
    if (failed)
        return (
            <section class="page">
                <ErrorNote
                    error={
                        new Error(
                            t(
                                'The library administration could not be loaded. Check the connection and try again.',
                            ),
                        )
                    }
                    retry={() => {
                        setFailed(false);
                        setAttempt((n) => n + 1);
                    }}
                />
            </section>
        );
    return <Loading label={t('Loading')} />;
}
