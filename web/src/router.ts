// Hash routes, so the page works under any base path: "#/album/<id>", "#/search?q=word".
import { signal } from '@preact/signals';

export interface Route {
    /** First path segment: "albums", "album", "search", ... ("albums" for an empty hash). */
    name: string;
    /** The remaining segments, decoded. */
    params: string[];
    query: URLSearchParams;
    /** The hash as it stands, for returning to it. */
    hash: string;
}

export function parseHash(hash: string): Route {
    const text = hash.replace(/^#/, '');
    const [pathPart, queryPart = ''] = text.split('?', 2) as [string, string?];
    const segments = pathPart
        .split('/')
        .filter((s) => s !== '')
        .map((s) => {
            try {
                return decodeURIComponent(s);
            } catch {
                return s;
            }
        });
    return {
        name: segments[0] ?? 'albums',
        params: segments.slice(1),
        query: new URLSearchParams(queryPart),
        hash: '#' + (text || '/albums'),
    };
}

export const route = signal<Route>(parseHash(typeof location !== 'undefined' ? location.hash : ''));

/** The hash of a route: href("album", id) is "#/album/<id>". */
export function href(name: string, ...params: string[]): string {
    return '#/' + [name, ...params.map((p) => encodeURIComponent(p))].join('/');
}

export function navigate(hash: string, replace = false): void {
    if (replace) {
        history.replaceState(history.state, '', hash);
        route.value = parseHash(hash);
    } else if (location.hash === hash) {
        route.value = parseHash(hash);
    } else {
        location.hash = hash;
    }
}

if (typeof window !== 'undefined') {
    window.addEventListener('hashchange', () => {
        route.value = parseHash(location.hash);
    });
}

/**
 * The share a page's path names: the token when the path ends in /share/<token>, '' for any
 * other path under the base's /share/ (a link cut short or run on, which names no share), else
 * null.
 */
export function shareToken(pathname: string, base = ''): string | null {
    const match = /\/share\/([^/]+)\/?$/.exec(pathname);
    if (!match) return pathname.startsWith(base + '/share/') ? '' : null;
    try {
        return decodeURIComponent(match[1]!);
    } catch {
        return match[1]!;
    }
}
