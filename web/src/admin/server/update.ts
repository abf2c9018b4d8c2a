// The update check's state, shared by the server page and the notice, read once per page and
// kept after each answer of the administrator.
import { signal } from '@preact/signals';
import { answerServerUpdate, serverUpdate } from '../../api/admin';
import { t } from '../../i18n';
import type { UpdateStatus } from '../../types';

export const updateStatus = signal<UpdateStatus | null>(null);

export async function readUpdateStatus(signal?: AbortSignal): Promise<UpdateStatus> {
    const status = await serverUpdate(signal);
    updateStatus.value = status;
    return status;
}

/**
 * Records the administrator's answer to "may this server check for updates?". A yes starts a
 * check in the background and is answered before it ends, so its outcome is read a few times
 * after, at growing waits, until the check has ended (a bounded number of reads).
 */
export async function answerUpdateQuestion(enabled: boolean): Promise<UpdateStatus> {
    const status = await answerServerUpdate({ enabled });
    updateStatus.value = status;
    if (enabled) followCheck(status.checked_at ?? null, 0);
    return status;
}

function followCheck(before: number | null, attempt: number): void {
    if (attempt >= 5) return;
    setTimeout(
        () => {
            readUpdateStatus().then(
                (now) => {
                    if (now.enabled && (now.checked_at ?? null) === before)
                        followCheck(before, attempt + 1);
                },
                () => {},
            );
        },
        1000 * 2 ** attempt,
    );
}

/** Whether the server waits for an administrator's answer. */
export function asksConsent(status: UpdateStatus): boolean {
    return status.policy === 'ask' && (status.decision === null || status.decision === undefined);
}

export function failureText(failure: string): string {
    switch (failure) {
        case 'unreachable':
            return t('The release server could not be reached.');
        case 'status':
            return t('The release server answered with an error.');
        case 'unreadable':
            return t('The release server’s answer could not be read.');
        case 'invalid':
            return t('The release server’s answer was not a release manifest.');
        default:
            return failure;
    }
}
