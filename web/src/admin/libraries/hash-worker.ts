// The hashing worker: BLAKE3 over a file read a slice at a time, off the page's thread, so a
// large file neither freezes the page nor sits whole in memory. Built as its own script under
// assets/ (web/build.mjs); the page talks to it through hasher.ts.
import { Blake3 } from './blake3';

export interface HashRequest {
    id: number;
    file: Blob;
}

export type HashReply =
    | { id: number; kind: 'progress'; bytes: number }
    | { id: number; kind: 'done'; hash: string }
    | { id: number; kind: 'failed'; message: string };

const sliceBytes = 4 * 1024 * 1024;

const scope = self as unknown as {
    onmessage: ((event: MessageEvent<HashRequest>) => void) | null;
    postMessage(message: HashReply): void;
};

// One file at a time, in the order asked: the page asks for one at a time anyway.
let work: Promise<void> = Promise.resolve();

scope.onmessage = (event) => {
    const { id, file } = event.data;
    work = work.then(async () => {
        try {
            const hasher = new Blake3();
            for (let at = 0; at < file.size; at += sliceBytes) {
                const piece = new Uint8Array(
                    await file.slice(at, Math.min(file.size, at + sliceBytes)).arrayBuffer(),
                );
                hasher.update(piece);
                scope.postMessage({ id, kind: 'progress', bytes: at + piece.length });
            }
            scope.postMessage({ id, kind: 'done', hash: hasher.hex() });
        } catch (error) {
            scope.postMessage({
                id,
                kind: 'failed',
                message: error instanceof Error ? error.message : String(error),
            });
        }
    });
};
