import type { AuthUser, LibraryAccess } from '../types';

/** Who is looking: the account, and its standing in each library it belongs to. */
export interface Me {
  user: AuthUser;
  libraries: LibraryAccess[];
}

export const adminPages: { path: string; label: string; show: (me: Me) => boolean }[] = [];
