// Who the signed-in person is to the administration pages: the account (its role) and the
// libraries it belongs to with its role in each, read once per signed-in account. A page that
// changes them (a library made, a membership changed) calls `refreshMe()`.
import { signal } from '@preact/signals';
import { session } from '../api';
import { listLibraries } from '../api/libraries';
import type { Me } from '../types';

/** Null until read for the signed-in account. */
export const me = signal<Me | null>(null);

let readFor: string | null = null;
let reading: Promise<void> | null = null;

/** Reads the signed-in account's libraries (again). */
export function refreshMe(): Promise<void> {
    const user = session.value?.user;
    if (!user) {
        me.value = null;
        return Promise.resolve();
    }
    readFor = user.id;
    const current = listLibraries().then(
        (libraries) => {
            if (session.value?.user.id === user.id)
                me.value = { user: session.value.user, libraries };
        },
        () => {
            // The menu waits for the next try (a reload, the connection back): nothing is shown that
            // the person may not do.
            readFor = null;
        },
    );
    reading = current;
    return current;
}

/** Reads Me for the signed-in account unless it was read for it already. */
export function ensureMe(): Promise<void> {
    const user = session.value?.user;
    if (!user) {
        me.value = null;
        readFor = null;
        return Promise.resolve();
    }
    if (readFor === user.id && reading) return reading;
    if (me.value && me.value.user.id !== user.id) me.value = null;
    return refreshMe();
}

export function isAdmin(who: Me): boolean {
    return who.user.role === 'admin';
}

/** Whether the person holds one of `roles` in some library. */
export function hasLibraryRole(who: Me, roles: string[]): boolean {
    return who.libraries.some((library) => roles.includes(library.role));
}
