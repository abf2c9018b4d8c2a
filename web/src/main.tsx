// Entry: the public share page when the address is under /share/, the client otherwise.
import { render } from 'preact';
import { basePath } from './api';
import { App } from './app';
import { startLanguage } from './i18n';
import { shareToken } from './router';
import { SharePage } from './share/SharePage';
import { registerServiceWorker } from './sw-register';
import './styles/main.css';

const mount =
    document.getElementById('app') ?? document.body.appendChild(document.createElement('div'));
const token = shareToken(location.pathname, basePath());
// The first render waits for the language's texts (English has them at once), so the page does
// not show English first. The page's own "Loading" line goes then: Preact adds to what is there
// rather than replacing it.
void startLanguage().then(() => {
    mount.textContent = '';
    render(token !== null ? <SharePage token={token} /> : <App />, mount);
});
registerServiceWorker();
