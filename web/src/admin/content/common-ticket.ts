import { url } from '../../api';

/** The address a media ticket plays from; the server answers a path of its own, never a host. */
export function ticketAddress(path: string): string | null {
    if (!path.startsWith('/') || path.startsWith('//')) return null;
    return url(path);
}
