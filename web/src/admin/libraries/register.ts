// The library administration's entry in the administration menu, and its route's lazily loaded
// page. Imported statically by the shell, so it stays small: the page itself is its own chunk.
import { adminPages, type Me } from '../nav';
import { t } from '../../i18n';
import './libraries.css';

/** Whoever may run a library: an administrator, or an owner or manager of one. */
export function mayManageLibraries(me: Me): boolean {
    return (
        me.user.role === 'admin' ||
        me.libraries.some((l) => l.role === 'owner' || l.role === 'manager')
    );
}

adminPages.push({
    path: '#/library-admin',
    get label() {
        return t('Libraries');
    },
    show: mayManageLibraries,
});

export { LibraryAdminRoute } from './lazy';
