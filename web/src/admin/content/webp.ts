// A WebP written to a pipe can leave its RIFF size at zero (the writer could not seek back to
// fill it in, and wrote the size after the picture instead), and browsers refuse such a file.
// Its chunks are walked to find where the picture ends: the size is that end less eight, and
// whatever follows it is dropped.
export function repairWebpSize(bytes: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
    const ascii = (at: number, text: string) =>
        [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
    if (bytes.length < 20 || !ascii(0, 'RIFF') || !ascii(8, 'WEBP')) return bytes;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (view.getUint32(4, true) !== 0) return bytes;
    let end = 12;
    // Each chunk: a four-letter name, its size, its bytes and a pad byte to an even length.
    while (end + 8 <= bytes.length) {
        const next = end + 8 + view.getUint32(end + 4, true);
        if (next > bytes.length) break;
        end = next + (next % 2);
    }
    if (end === 12) return bytes;
    end = Math.min(end, bytes.length);
    const fixed = bytes.slice(0, end);
    new DataView(fixed.buffer).setUint32(4, end - 8, true);
    return fixed;
}
