// The server says a share's link once, when the share is made (it keeps only a hash of the
// token), so the links this browser made are kept here, per account, for the shares page to copy.
import { session } from '../../api';

const kept = 300;

function key(): string | null {
    const user = session.value?.user.id;
    return user ? 'tarnwick.share-links.' + user : null;
}

function read(): Record<string, string> {
    const k = key();
    if (!k) return {};
    try {
        const value = JSON.parse(localStorage.getItem(k) ?? '{}') as unknown;
        return value && typeof value === 'object' ? (value as Record<string, string>) : {};
    } catch {
        return {};
    }
}

function write(links: Record<string, string>): void {
    const k = key();
    if (!k) return;
    const entries = Object.entries(links).slice(-kept);
    try {
        localStorage.setItem(k, JSON.stringify(Object.fromEntries(entries)));
    } catch {
        // Storage full or refused: the link is not kept, and the page says it cannot show it.
    }
}

export function rememberShareLink(id: string, link: string | null): void {
    if (!link) return;
    write({ ...read(), [id]: link });
}

export function knownShareLink(id: string): string | null {
    const link = read()[id];
    return typeof link === 'string' ? link : null;
}

export function forgetShareLink(id: string): void {
    const links = read();
    delete links[id];
    write(links);
}
