// The web client's service worker: it keeps the page shell and the content-hashed files of one
// build so the client opens without a network, and nothing else. API answers, media, artwork and
// share pages always go to the server and are never stored: they are private, large or change.
//
// The build writes its own name and file list into this script, so each new build is a new
// service worker: it installs beside the old one, stores the new shell and files, takes over and
// drops the caches of older builds. Page loads ask the network first, so a new build's shell is
// used at the next load even before that swap.
'use strict';

const BUILD = '__TARNWICK_BUILD__';
const PRECACHE = [/* __TARNWICK_PRECACHE__ */];

const scope = new URL(self.registration.scope);
const prefix = 'tarnwick-' + scope.pathname + '-';
const cacheName = prefix + BUILD;
const shellUrl = new URL('./', scope).href;

// The paths (relative to the scope) that belong to the server, never to the cache.
function serverOwned(relative) {
    return (
        relative.startsWith('api/') ||
        relative.startsWith('rest/') ||
        relative.startsWith('share/') ||
        relative === 'health' ||
        relative === 'ready' ||
        relative === 'openapi.json' ||
        relative.startsWith('reference')
    );
}

self.addEventListener('install', (event) => {
    event.waitUntil(
        caches
            .open(cacheName)
            .then((cache) =>
                cache.addAll(
                    PRECACHE.map(
                        (path) => new Request(new URL(path, scope).href, { cache: 'reload' }),
                    ),
                ),
            )
            .then(() => self.skipWaiting()),
    );
});

self.addEventListener('activate', (event) => {
    event.waitUntil(
        caches
            .keys()
            .then((names) =>
                Promise.all(
                    names
                        .filter((name) => name.startsWith(prefix) && name !== cacheName)
                        .map((name) => caches.delete(name)),
                ),
            )
            .then(() => self.clients.claim()),
    );
});

async function shell(request) {
    const cache = await caches.open(cacheName);
    try {
        const response = await fetch(request);
        const type = response.headers.get('content-type') || '';
        if (response.status === 200 && type.startsWith('text/html')) {
            await cache.put(shellUrl, response.clone());
        }
        return response;
    } catch (error) {
        const stored = await cache.match(shellUrl);
        if (stored) {
            return stored;
        }
        throw error;
    }
}

async function hashedFile(request) {
    const cache = await caches.open(cacheName);
    const stored = await cache.match(request);
    if (stored) {
        return stored;
    }
    const response = await fetch(request);
    if (response.status === 200) {
        await cache.put(request, response.clone());
    }
    return response;
}

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET') {
        return;
    }
    const url = new URL(request.url);
    if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) {
        return;
    }
    const relative = url.pathname.slice(scope.pathname.length);
    if (serverOwned(relative)) {
        return;
    }
    if (request.mode === 'navigate') {
        event.respondWith(shell(request));
    } else if (relative.startsWith('assets/') && url.search === '') {
        event.respondWith(hashedFile(request));
    }
});
