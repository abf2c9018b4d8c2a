// The content pages' menu entries and their route; the pages themselves load on the first visit.
import { lazyView } from '../../views/lazy';
import { adminPages } from '../nav';
import { showCorrections, showQuality, showShares } from './access';
import './content.css';

adminPages.push({ path: '#/content', label: 'Corrections', show: showCorrections });
adminPages.push({ path: '#/content/quality', label: 'Quality', show: showQuality });
adminPages.push({ path: '#/content/attention', label: 'Attention and credits', show: showCorrections });
adminPages.push({ path: '#/content/shares', label: 'Shares', show: showShares });

/** `#/content/<page>/<id>`: the page and its parameters after "content". */
export const ContentRoute = lazyView<{ params: string[] }>(() => import('./pages').then((m) => m.ContentPage));
