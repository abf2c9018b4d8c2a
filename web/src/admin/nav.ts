import type { AuthUser, LibraryAccess } from '../types';

/** Who looks at the administration menu: the account, and its libraries with its role in each. */
export interface Me {
  user: AuthUser;
  libraries: LibraryAccess[];
}

export const adminPages: { path: string; label: string; show: (me: Me) => boolean }[] = [];
