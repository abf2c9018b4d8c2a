// An administration page: shown only to those its `show` lets do its task (the same rule its
// menu entry follows), and fetched as its own chunk on the first visit, so the first load of
// the client carries none of the administration.
import type { FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ErrorNote, Loading } from '../components/ui';
import { t } from '../i18n';
import { href } from '../router';
import type { Me } from '../types';
import { ensureMe, me } from './me';

export function adminRoute(
    show: (who: Me) => boolean,
    load: () => Promise<FunctionComponent>,
): FunctionComponent {
    let loaded: FunctionComponent | null = null;
    return function AdminRoute() {
        const [Page, setPage] = useState<FunctionComponent | null>(() => loaded);
        const [error, setError] = useState<unknown>(undefined);
        const [attempt, setAttempt] = useState(0);
        const who = me.value;
        const allowed = who !== null && show(who);
        useEffect(() => {
            void ensureMe();
        }, []);
        useEffect(() => {
            if (Page || !allowed) return;
            let live = true;
            load().then(
                (component) => {
                    loaded = component;
                    if (live) setPage(() => component);
                },
                (e) => {
                    if (live) setError(e ?? new Error('load failed'));
                },
            );
            return () => {
                live = false;
            };
        }, [attempt, allowed]);
        if (who === null) return <Loading />;
        if (!allowed) return <NotYours />;
        if (Page) return <Page />;
        if (error !== undefined)
            return (
                <section class="page">
                    <ErrorNote
                        error={
                            new Error(
                                t(
                                    'This page could not be loaded. Check the connection and try again.',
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
    };
}

function NotYours() {
    return (
        <section class="page">
            <h1>{t('Not available')}</h1>
            <p>{t('This administration page is not open to your account.')}</p>
            <p>
                <a href={href('albums')}>{t('Go to the albums')}</a>
            </p>
        </section>
    );
}
