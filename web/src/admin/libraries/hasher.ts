// The page's side of the hashing worker: one worker, started at the first file and kept for the
// page's life, answering each file's hash with its progress on the way.
import { url } from '../../api';
import { t } from '../../i18n';
import type { HashReply } from './hash-worker';

// The worker script's hashed name, set by web/build.mjs when it bundles the worker first.
declare const __TARNWICK_HASH_WORKER__: string;

let worker: Worker | null = null;
let nextId = 0;
const waiting = new Map<
    number,
    {
        progress: (bytes: number) => void;
        resolve: (hash: string) => void;
        reject: (error: Error) => void;
    }
>();

function start(): Worker {
    if (worker) return worker;
    const started = new Worker(url('/' + __TARNWICK_HASH_WORKER__), { name: 'upload-hash' });
    started.onmessage = (event: MessageEvent<HashReply>) => {
        const reply = event.data;
        const entry = waiting.get(reply.id);
        if (!entry) return;
        if (reply.kind === 'progress') entry.progress(reply.bytes);
        else {
            waiting.delete(reply.id);
            if (reply.kind === 'done') entry.resolve(reply.hash);
            else
                entry.reject(
                    new Error(t('The file could not be read: {reason}', { reason: reply.message })),
                );
        }
    };
    started.onerror = () => {
        // A worker that failed to load or died answers nobody again: every waiting file fails, and
        // the next file starts a new one.
        for (const entry of waiting.values())
            entry.reject(new Error(t('The hashing worker stopped.')));
        waiting.clear();
        started.terminate();
        if (worker === started) worker = null;
    };
    worker = started;
    return started;
}

export function hashInWorker(file: Blob, progress: (bytes: number) => void): Promise<string> {
    const id = ++nextId;
    return new Promise((resolve, reject) => {
        waiting.set(id, { progress, resolve, reject });
        start().postMessage({ id, file });
    });
}
