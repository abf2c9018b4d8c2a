// BLAKE3 (unkeyed, 32-byte output) over input fed in pieces, for the upload's declared hash: the
// server names a file by the BLAKE3 of its bytes, so the client computes the same value before
// offering it. Written for the hashing worker; nothing here touches the DOM.

const IV = new Uint32Array([
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
]);
const PERMUTATION = [2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8];
const CHUNK_START = 1;
const CHUNK_END = 2;
const PARENT = 4;
const ROOT = 8;
const BLOCK_LEN = 64;
const CHUNK_LEN = 1024;

const state = new Uint32Array(16);
const message = new Uint32Array(16);
const permuted = new Uint32Array(16);

function g(s: Uint32Array, a: number, b: number, c: number, d: number, x: number, y: number): void {
    s[a] = (s[a]! + s[b]! + x) | 0;
    let t = s[d]! ^ s[a]!;
    s[d] = (t >>> 16) | (t << 16);
    s[c] = (s[c]! + s[d]!) | 0;
    t = s[b]! ^ s[c]!;
    s[b] = (t >>> 12) | (t << 20);
    s[a] = (s[a]! + s[b]! + y) | 0;
    t = s[d]! ^ s[a]!;
    s[d] = (t >>> 8) | (t << 24);
    s[c] = (s[c]! + s[d]!) | 0;
    t = s[b]! ^ s[c]!;
    s[b] = (t >>> 7) | (t << 25);
}

/** The compression function; writes the first eight words of its output into `out`. */
function compress(
    cv: Uint32Array,
    block: Uint32Array,
    counter: number,
    blockLen: number,
    flags: number,
    out: Uint32Array,
): void {
    const s = state;
    s.set(cv, 0);
    s[8] = IV[0]!;
    s[9] = IV[1]!;
    s[10] = IV[2]!;
    s[11] = IV[3]!;
    s[12] = counter >>> 0;
    s[13] = Math.floor(counter / 0x100000000) >>> 0;
    s[14] = blockLen;
    s[15] = flags;
    let m = message;
    let spare = permuted;
    m.set(block);
    for (let round = 0; round < 7; round++) {
        g(s, 0, 4, 8, 12, m[0]!, m[1]!);
        g(s, 1, 5, 9, 13, m[2]!, m[3]!);
        g(s, 2, 6, 10, 14, m[4]!, m[5]!);
        g(s, 3, 7, 11, 15, m[6]!, m[7]!);
        g(s, 0, 5, 10, 15, m[8]!, m[9]!);
        g(s, 1, 6, 11, 12, m[10]!, m[11]!);
        g(s, 2, 7, 8, 13, m[12]!, m[13]!);
        g(s, 3, 4, 9, 14, m[14]!, m[15]!);
        if (round < 6) {
            for (let i = 0; i < 16; i++) spare[i] = m[PERMUTATION[i]!]!;
            const held = m;
            m = spare;
            spare = held;
        }
    }
    for (let i = 0; i < 8; i++) out[i] = s[i]! ^ s[i + 8]!;
}

function readBlock(bytes: Uint8Array, length: number, into: Uint32Array): void {
    into.fill(0);
    for (let i = 0; i < length; i++) into[i >> 2]! |= bytes[i]! << ((i & 3) * 8);
}

export class Blake3 {
    private cv = new Uint32Array(IV);
    private chunkCounter = 0;
    private block = new Uint8Array(BLOCK_LEN);
    private blockLen = 0;
    private blocksCompressed = 0;
    /** Chaining values of finished subtrees, the smallest last; at most 54 for 2^64 bytes. */
    private stack: Uint32Array[] = [];
    private words = new Uint32Array(16);

    update(input: Uint8Array): this {
        let offset = 0;
        while (offset < input.length) {
            // A full chunk with more input to come: it is not the last, so it closes as a non-root.
            if (this.chunkLength() === CHUNK_LEN) {
                const chunkCv = new Uint32Array(8);
                this.chunkOutput(chunkCv, 0);
                this.pushChunk(chunkCv);
            }
            if (this.blockLen === BLOCK_LEN) {
                readBlock(this.block, BLOCK_LEN, this.words);
                compress(
                    this.cv,
                    this.words,
                    this.chunkCounter,
                    BLOCK_LEN,
                    this.startFlag(),
                    this.cv,
                );
                this.blocksCompressed++;
                this.blockLen = 0;
            }
            const want = Math.min(BLOCK_LEN - this.blockLen, input.length - offset);
            this.block.set(input.subarray(offset, offset + want), this.blockLen);
            this.blockLen += want;
            offset += want;
        }
        return this;
    }

    /** The 32-byte hash as 64 lower-case hexadecimal characters. */
    hex(): string {
        const out = new Uint32Array(8);
        let left = new Uint32Array(8);
        if (this.stack.length === 0) {
            this.chunkOutput(out, ROOT);
        } else {
            this.chunkOutput(left, 0);
            for (let i = this.stack.length - 1; i >= 0; i--) {
                const parentBlock = new Uint32Array(16);
                parentBlock.set(this.stack[i]!, 0);
                parentBlock.set(left, 8);
                const flags = PARENT | (i === 0 ? ROOT : 0);
                const next = new Uint32Array(8);
                compress(IV, parentBlock, 0, BLOCK_LEN, flags, i === 0 ? out : next);
                left = next;
            }
        }
        let text = '';
        for (let i = 0; i < 8; i++) {
            const w = out[i]!;
            for (let b = 0; b < 4; b++)
                text += ((w >>> (b * 8)) & 0xff).toString(16).padStart(2, '0');
        }
        return text;
    }

    private chunkLength(): number {
        return this.blocksCompressed * BLOCK_LEN + this.blockLen;
    }

    private startFlag(): number {
        return this.blocksCompressed === 0 ? CHUNK_START : 0;
    }

    /** The current chunk's last block, compressed with the end flag (and `extra`) into `out`. */
    private chunkOutput(out: Uint32Array, extra: number): void {
        const words = new Uint32Array(16);
        readBlock(this.block, this.blockLen, words);
        compress(
            this.cv,
            words,
            this.chunkCounter,
            this.blockLen,
            this.startFlag() | CHUNK_END | extra,
            out,
        );
    }

    /** Adds a finished chunk's value, merging completed subtrees as the chunk count's bits say. */
    private pushChunk(chunkCv: Uint32Array): void {
        let cv = chunkCv;
        let total = this.chunkCounter + 1;
        while ((total & 1) === 0) {
            const parentBlock = new Uint32Array(16);
            parentBlock.set(this.stack.pop()!, 0);
            parentBlock.set(cv, 8);
            const merged = new Uint32Array(8);
            compress(IV, parentBlock, 0, BLOCK_LEN, PARENT, merged);
            cv = merged;
            total = Math.floor(total / 2);
        }
        this.stack.push(cv);
        this.chunkCounter++;
        this.cv = new Uint32Array(IV);
        this.blockLen = 0;
        this.blocksCompressed = 0;
    }
}

export function blake3Hex(bytes: Uint8Array): string {
    return new Blake3().update(bytes).hex();
}
