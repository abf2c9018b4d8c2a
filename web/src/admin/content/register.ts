// The content pages' menu entries and their route; the pages themselves load on the first visit.
import { lazyView } from '../../views/lazy';
import { adminPages } from '../nav';
import { showCorrections, showQuality, showShares } from './access';
import { t } from '../../i18n';
import './content.css';

adminPages.push({
    path: '#/content',
    get label() {
        return t('Corrections');
    },
    show: showCorrections,
});
adminPages.push({
    path: '#/content/quality',
    get label() {
        return t('Quality');
    },
    show: showQuality,
});
adminPages.push({
    path: '#/content/attention',
    get label() {
        return t('Attention and credits');
    },
    show: showCorrections,
});
adminPages.push({
    path: '#/content/shares',
    get label() {
        return t('Shares');
    },
    show: showShares,
});

/** `#/content/<page>/<id>`: the page and its parameters after "content". */
export const ContentRoute = lazyView<{ params: string[] }>(() =>
    import('./pages').then((m) => m.ContentPage),
);
