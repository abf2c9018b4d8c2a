// What the client keeps in the browser's local storage for an account: the share links it made,
// its sync cursor, and the scan and upload notes of the libraries it administers. Device
// settings (volume, language, a dismissed update notice) are not the account's and stay.
const accountPrefixes = [
    'tarnwick.share-links.',
    'tarnwick.sync.',
    'tarnwick.scans.',
    'tarnwick.uploads.',
];

/** Removes everything kept for accounts; returns how many entries went. */
export function clearAccountStorage(storage?: Storage): number {
    try {
        storage ??= typeof localStorage === 'undefined' ? undefined : localStorage;
        if (!storage) return 0;
        const names: string[] = [];
        for (let i = 0; i < storage.length; i++) {
            const name = storage.key(i);
            if (name !== null && accountPrefixes.some((p) => name.startsWith(p))) names.push(name);
        }
        for (const name of names) storage.removeItem(name);
        return names.length;
    } catch {
        return 0; // storage refused (a private window): nothing was kept either
    }
}
