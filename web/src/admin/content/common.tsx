// Pieces the content pages share: the caller's libraries, a library chooser, the bar that says
// what an action will change before it is done, and media tickets made safe to play.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { listLibraries } from '../../api/libraries';
import { useLoad, type Loaded } from '../../components/ui';
import { date, t } from '../../i18n';
import type { LibraryAccess } from '../../types';

export function useLibraries(): Loaded<LibraryAccess[]> {
    return useLoad((signal) => listLibraries(signal), []);
}

/** The library to show: the one named in the address when it is offered, else the first. */
export function pickLibrary(
    offered: LibraryAccess[],
    wanted: string | undefined,
): LibraryAccess | undefined {
    return offered.find((l) => l.id === wanted) ?? offered[0];
}

export function LibraryChooser(props: {
    libraries: LibraryAccess[];
    current: LibraryAccess;
    onChange: (id: string) => void;
}) {
    if (props.libraries.length < 2) return null;
    return (
        <label class="adm-c-inline">
            <span>{t('Library')}</span>
            <select
                value={props.current.id}
                onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}
            >
                {props.libraries.map((l) => (
                    <option key={l.id} value={l.id}>
                        {l.name}
                    </option>
                ))}
            </select>
        </label>
    );
}

/**
 * Asks before an action: `says` tells what it will change; the action runs on the first button
 * and the bar closes whatever its outcome (failures are the action's to report).
 */
export function ConfirmBar(props: {
    says: ComponentChildren;
    action: string;
    danger?: boolean;
    run: () => Promise<void> | void;
    cancel: () => void;
}) {
    const [busy, setBusy] = useState(false);
    return (
        <div class="confirm-bar" role="alertdialog" aria-label={t('Confirm')}>
            <p>{props.says}</p>
            <button
                type="button"
                class={'button' + (props.danger ? ' adm-c-danger' : ' primary')}
                disabled={busy}
                onClick={async () => {
                    setBusy(true);
                    try {
                        await props.run();
                    } finally {
                        setBusy(false);
                        props.cancel();
                    }
                }}
            >
                {props.action}
            </button>
            <button type="button" class="button" onClick={props.cancel} disabled={busy}>
                {t('Cancel')}
            </button>
        </div>
    );
}

export { ticketAddress } from './common-ticket';

/** "1 track", "3 tracks". */
export function trackCount(n: number): string {
    return n === 1 ? t('1 track') : t('{n} tracks', { n });
}

export function bytes(n: number): string {
    if (n < 1024) return t('{n} bytes', { n });
    if (n < 1024 * 1024) return t('{n} KB', { n: (n / 1024).toFixed(0) });
    return t('{n} MB', { n: (n / 1024 / 1024).toFixed(1) });
}

export function when(ms: number | null | undefined): string {
    return ms ? date(ms, { dateStyle: 'medium', timeStyle: 'short' }) : '';
}
