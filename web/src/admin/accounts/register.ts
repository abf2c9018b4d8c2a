// The accounts page in the administration menu and its route: administrators only, as the API's
// account routes are.
import { t } from '../../i18n';
import { adminRoute } from '../lazy';
import { isAdmin } from '../me';
import { adminPages } from '../nav';

adminPages.push({
    path: '#/admin-accounts',
    get label() {
        return t('Accounts');
    },
    show: isAdmin,
});

export const AccountsRoute = adminRoute(isAdmin, () =>
    import('./AccountsPage').then((m) => m.AccountsPage),
);
