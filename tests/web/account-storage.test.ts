import test from 'node:test';
import assert from 'node:assert/strict';
import { clearAccountStorage } from '../../web/src/account-storage';

// A Storage over a Map, in insertion order as a browser's is.
function memoryStorage(entries: Record<string, string>): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    clear: () => map.clear(),
  };
}

test('sign-out clears what was kept for accounts and leaves the device settings', () => {
  const storage = memoryStorage({
    'tarnwick.share-links.u1': '{"s1":"https://x/share/abc"}',
    'tarnwick.share-links.u2': '{"s2":"https://x/share/def"}',
    'tarnwick.sync.u1': '42',
    'tarnwick.scans.lib1': '["j1"]',
    'tarnwick.uploads.lib1': '[]',
    'tarnwick.volume': '0.5',
    'tarnwick.language': 'de',
    'tarnwick.update.dismissed': '1.2.0',
    'other-site-key': 'x',
  });
  assert.equal(clearAccountStorage(storage), 5);
  const left = Array.from({ length: storage.length }, (_, i) => storage.key(i));
  assert.deepEqual(left, ['tarnwick.volume', 'tarnwick.language', 'tarnwick.update.dismissed', 'other-site-key']);
});

test('a storage that refuses is no failure of the sign-out', () => {
  const refusing = {
    get length(): number {
      throw new Error('SecurityError');
    },
  } as unknown as Storage;
  assert.equal(clearAccountStorage(refusing), 0);
});
