// Who may do which content task, after the roles the API checks: corrections, lyrics, artist
// images, canvases, re-analysis and credit decisions are for a library's owners and managers;
// the quality pages are read by any member; everyone has their own shares.
import type { LibraryAccess } from '../../types';
import type { Me } from '../nav';

export function manages(library: Pick<LibraryAccess, 'role'> | undefined | null): boolean {
    return library?.role === 'owner' || library?.role === 'manager';
}

export function managedLibraries(libraries: LibraryAccess[]): LibraryAccess[] {
    return libraries.filter(manages);
}

export const showCorrections = (me: Me): boolean => me.libraries.some(manages);
export const showQuality = (me: Me): boolean => me.libraries.length > 0;
export const showShares = (_me: Me): boolean => true;
