// The server page in the administration menu and its route: administrators only, as the update
// check's routes are.
import { t } from '../../i18n';
import { adminRoute } from '../lazy';
import { isAdmin } from '../me';
import { adminPages } from '../nav';

adminPages.push({
    path: '#/admin-server',
    get label() {
        return t('Server');
    },
    show: isAdmin,
});

export const ServerRoute = adminRoute(isAdmin, () =>
    import('./ServerPage').then((m) => m.ServerPage),
);
