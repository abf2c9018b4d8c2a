// The service worker keeps the shell and the hashed assets for quick loads; registered through
// the base path, so it also works behind the ingress prefix.
import { url } from './api';

export function registerServiceWorker(): void {
    if (!('serviceWorker' in navigator)) return;
    navigator.serviceWorker.register(url('/sw.js'), { scope: url('/') }).catch(() => {
        // Without it the client works the same, only without the offline shell.
    });
}
