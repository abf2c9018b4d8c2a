// The administration entry: its part of the navigation (shown only to those with a task in it,
// each page only to those its rule lets do that page's task), the #/admin page that lists the
// same pages, and the notices an administrator gets wherever they are (the update check's
// question, a new version). The pages themselves come in as chunks of their own.
import type { FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { session } from '../api';
import { t } from '../i18n';
import { href, route } from '../router';
import type { Me } from '../types';
import './admin.css';
import { ensureMe, isAdmin, me } from './me';
import { adminPages } from './nav';

export { me, refreshMe, isAdmin, hasLibraryRole } from './me';
export { adminPages } from './nav';

/** The pages of the menu the person may open. */
export function visiblePages(who: Me | null): typeof adminPages {
    if (!who) return [];
    return adminPages.filter((page) => {
        try {
            return page.show(who);
        } catch {
            return false;
        }
    });
}

function isCurrent(path: string): boolean {
    const here = route.value.hash;
    return here === path || here.startsWith(path + '/') || here.startsWith(path + '?');
}

/** The administration part of the side navigation; nothing for a person without a task in it. */
export function AdminNav({ onPick }: { onPick?: () => void }) {
    const user = session.value?.user.id;
    useEffect(() => {
        void ensureMe();
    }, [user]);
    const pages = visiblePages(me.value);
    if (pages.length === 0) return null;
    return (
        <div class="admin-nav">
            <h2 class="admin-nav-title">
                <a
                    href={href('admin')}
                    aria-current={route.value.name === 'admin' ? 'page' : undefined}
                    onClick={onPick}
                >
                    {t('Administration')}
                </a>
            </h2>
            <ul aria-label={t('Administration')}>
                {pages.map((page) => (
                    <li key={page.path}>
                        <a
                            href={page.path}
                            aria-current={isCurrent(page.path) ? 'page' : undefined}
                            onClick={onPick}
                        >
                            <span>{page.label}</span>
                        </a>
                    </li>
                ))}
            </ul>
        </div>
    );
}

/** #/admin: the pages of the menu, for a phone's narrow drawer and as a landing page. */
export function AdminHome() {
    useEffect(() => {
        void ensureMe();
        document.title = `${t('Administration')} · Tarnwick`;
    }, []);
    const who = me.value;
    const pages = visiblePages(who);
    return (
        <section class="page admin-home" aria-labelledby="admin-title">
            <div class="page-head">
                <h1 id="admin-title">{t('Administration')}</h1>
            </div>
            {who === null ? (
                <p class="loading" role="status">
                    {t('Loading')}…
                </p>
            ) : pages.length === 0 ? (
                <p>{t('There is nothing to administer with this account.')}</p>
            ) : (
                <ul class="admin-home-list">
                    {pages.map((page) => (
                        <li key={page.path}>
                            <a class="card" href={page.path}>
                                {page.label}
                            </a>
                        </li>
                    ))}
                </ul>
            )}
        </section>
    );
}

let Notice: FunctionComponent | null = null;

/** An administrator's notices from the server (fetched as a chunk for administrators only). */
export function AdminNotices() {
    const admin = me.value !== null && isAdmin(me.value);
    const [Loaded, setLoaded] = useState<FunctionComponent | null>(() => Notice);
    useEffect(() => {
        if (!admin || Loaded) return;
        let live = true;
        import('./server/UpdateNotice').then(
            (m) => {
                Notice = m.UpdateNotice;
                if (live) setLoaded(() => m.UpdateNotice);
            },
            () => {
                // No notice this time; the server page says the same.
            },
        );
        return () => {
            live = false;
        };
    }, [admin]);
    return admin && Loaded ? <Loaded /> : null;
}
