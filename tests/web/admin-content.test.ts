import test from 'node:test';
import assert from 'node:assert/strict';
import { buildPatch, correctableFields, effectiveText, isCorrected, type TrackOverrides } from '../../web/src/admin/content/logic';
import { decisionPreview, removalPreview } from '../../web/src/admin/content/credits';
import { showCorrections, showQuality, showShares } from '../../web/src/admin/content/access';
import { repairWebpSize } from '../../web/src/admin/content/webp';
import type { AuthUser, LibraryAccess } from '../../web/src/types';

const stored: TrackOverrides = {
  source: { title: 'Alpha', sort_title: null, track_number: 1, disc_number: null, year: 2001, comment: null, musicbrainz_recording_id: null },
  overrides: { title: null, sort_title: null, track_number: null, disc_number: null, year: 1999, comment: null, musicbrainz_recording_id: null, artists: ['Ann', 'Bob'], genres: null },
};
const scanned = { artists: ['Ann, Bob'], genres: ['Folk'] };

function shownForm(): Record<string, string> {
  return Object.fromEntries(correctableFields.map((f) => [f.key, effectiveText(f, stored, scanned)]));
}

test('each field shows its correction when there is one, else the file’s value', () => {
  const form = shownForm();
  assert.equal(form.title, 'Alpha');
  assert.equal(form.year, '1999', 'the corrected year stands over the file’s 2001');
  assert.equal(form.track_number, '1');
  assert.equal(form.disc_number, '', 'nothing in the file, nothing corrected');
  assert.equal(form.artists, 'Ann\nBob', 'a corrected list, one name a line');
  assert.equal(form.genres, 'Folk', 'the scanned list when uncorrected');
  const corrected = correctableFields.filter((f) => isCorrected(f, stored)).map((f) => f.key);
  assert.deepEqual(corrected.sort(), ['artists', 'year']);
});

test('a submitted form patches only what changed: a blank field hands it back to the file, numbers must be whole', () => {
  const cases: Array<[string, Record<string, string>, unknown]> = [
    ['nothing typed', {}, {}],
    ['a new title', { title: 'Alpha (live)' }, { title: 'Alpha (live)' }],
    ['spaces around a title are not a change', { title: '  Alpha ' }, {}],
    ['a blanked year goes back to the file', { year: '' }, { year: null }],
    ['a number', { disc_number: '2' }, { disc_number: 2 }],
    ['a list in a new order', { artists: 'Bob\nAnn' }, { artists: ['Bob', 'Ann'] }],
    ['blank lines in a list are not names', { artists: 'Ann\n\n Bob \n' }, {}],
    ['an emptied list credits nobody', { genres: '' }, { genres: [] }],
    ['two fields at once', { title: 'A', comment: 'live take' }, { title: 'A', comment: 'live take' }],
  ];
  for (const [name, typed, expected] of cases) {
    const before = shownForm();
    const built = buildPatch(correctableFields, before, { ...before, ...typed });
    assert.ok('patch' in built, name);
    assert.deepEqual(built.patch, expected, name);
  }
  for (const bad of ['two', '-1', '1.5', '1e3']) {
    const before = shownForm();
    const built = buildPatch(correctableFields, before, { ...before, track_number: bad });
    assert.ok('invalid' in built && built.invalid.key === 'track_number', `"${bad}" is refused`);
  }
});

test('a credit decision says what it changes before it is taken, and so does its removal', () => {
  const candidate = {
    artist_id: 'x',
    name: 'Ann, Bob',
    track_count: 3,
    fragments: [
      { name: 'Ann', album_count: 2, artist_id: 'a' },
      { name: 'Bob', album_count: 0, artist_id: null },
    ],
  };
  assert.equal(
    decisionPreview(candidate, 'split'),
    'Its 3 tracks will credit Ann, Bob instead of “Ann, Bob”. Joins the artists already there: Ann. New artists: Bob.',
  );
  assert.equal(decisionPreview({ ...candidate, track_count: 1 }, 'split').startsWith('Its one track will credit'), true);
  assert.equal(decisionPreview(candidate, 'keep'), '“Ann, Bob” stays one artist and is not asked about again.');
  assert.equal(
    removalPreview({ id: 'd', credit: 'Ann, Bob', decision: 'split', decided_at: 0, parts: ['Ann', 'Bob'] }),
    'Its tracks will credit “Ann, Bob” as one artist again, instead of Ann, Bob, and it will be asked about again.',
  );
  assert.equal(removalPreview({ id: 'd', credit: 'Ann, Bob', decision: 'keep', decided_at: 0 }), '“Ann, Bob” will be asked about again.');
});

test('each content page shows to those the API lets do its task', () => {
  const library = (role: LibraryAccess['role']): LibraryAccess => ({
    id: role,
    name: role,
    visibility: 'private',
    role,
    last_scan_started_at: null,
    last_scan_completed_at: null,
    accepts_uploads: false,
    accepts_canvas: false,
    follow_links: false,
    events_cursor: 0,
  });
  const user: AuthUser = { id: 'u', username: 'u', role: 'user' };
  const admin: AuthUser = { ...user, role: 'admin' };
  // [who, corrections and attention, quality, shares]
  const cases: Array<[string, ReturnType<typeof library>[], typeof user, boolean, boolean]> = [
    ['an owner', [library('owner')], user, true, true],
    ['a manager', [library('manager')], user, true, true],
    ['a listener', [library('listener')], user, false, true],
    ['a listener here, a manager there', [library('listener'), library('manager')], user, true, true],
    ['nobody’s member', [], user, false, false],
    // Being an administrator gives no library role: the library routes answer by membership.
    ['an administrator in no library', [], admin, false, false],
  ];
  for (const [who, libraries, account, corrections, quality] of cases) {
    const me = { user: account, libraries };
    assert.equal(showCorrections(me), corrections, `${who}: corrections`);
    assert.equal(showQuality(me), quality, `${who}: quality`);
    assert.equal(showShares(me), true, `${who}: shares`);
  }
});

test('a WebP whose RIFF size was left at zero is cut to its chunks and given their length; any other picture is left alone', () => {
  const riff = (size: number, chunk: number, trailing: number) => {
    const bytes = new Uint8Array(20 + chunk + trailing);
    const view = new DataView(bytes.buffer);
    bytes.set([...'RIFF'].map((c) => c.charCodeAt(0)), 0);
    view.setUint32(4, size, true);
    bytes.set([...'WEBPVP8 '].map((c) => c.charCodeAt(0)), 8);
    view.setUint32(16, chunk, true);
    return bytes;
  };
  // As a writer on a pipe leaves it: the size missing up front and written after the picture.
  const piped = riff(0, 40, 4);
  new DataView(piped.buffer).setUint32(60, 52, true);
  const repaired = repairWebpSize(piped);
  assert.equal(repaired.length, 60, 'what follows the last chunk is dropped');
  assert.equal(new DataView(repaired.buffer).getUint32(4, true), 52);
  const odd = repairWebpSize(riff(0, 41, 1));
  assert.equal(odd.length, 62, 'an odd chunk keeps its pad byte');
  assert.equal(new DataView(odd.buffer).getUint32(4, true), 54);
  const sound = riff(48, 40, 0);
  assert.equal(repairWebpSize(sound), sound, 'a size already there stands');
  const jpeg = new Uint8Array(24).fill(0xff);
  assert.equal(repairWebpSize(jpeg), jpeg, 'a JPEG is not touched');
  const cut = riff(0, 400, 0).slice(0, 30);
  assert.equal(repairWebpSize(cut), cut, 'a chunk longer than the file is not a picture to mend');
});
