// The correction form's arithmetic, kept apart from the page so it can be tested alone: what each
// field shows, and the partial patch a submitted form makes (only the fields that changed; a
// blank field hands the value back to the file).
import { t } from '../../i18n';

export type FieldKind = 'text' | 'number' | 'list';

export interface FieldSpec {
    key: CorrectableKey;
    label: string;
    kind: FieldKind;
}

export type ScalarKey =
    | 'title'
    | 'sort_title'
    | 'track_number'
    | 'disc_number'
    | 'year'
    | 'comment'
    | 'musicbrainz_recording_id';
export type CorrectableKey = ScalarKey | 'artists' | 'genres';

export interface TrackOverrides {
    source: { title: string } & Partial<Record<ScalarKey, string | number | null>>;
    overrides: Partial<Record<ScalarKey, string | number | null>> & {
        artists?: string[] | null;
        genres?: string[] | null;
    };
}

export const correctableFields: FieldSpec[] = [
    {
        key: 'title',
        get label() {
            return t('Title');
        },
        kind: 'text',
    },
    {
        key: 'artists',
        get label() {
            return t('Artists');
        },
        kind: 'list',
    },
    {
        key: 'sort_title',
        get label() {
            return t('Sort title');
        },
        kind: 'text',
    },
    {
        key: 'track_number',
        get label() {
            return t('Track number');
        },
        kind: 'number',
    },
    {
        key: 'disc_number',
        get label() {
            return t('Disc number');
        },
        kind: 'number',
    },
    {
        key: 'year',
        get label() {
            return t('Year');
        },
        kind: 'number',
    },
    {
        key: 'genres',
        get label() {
            return t('Genres');
        },
        kind: 'list',
    },
    {
        key: 'comment',
        get label() {
            return t('Comment');
        },
        kind: 'text',
    },
    {
        key: 'musicbrainz_recording_id',
        get label() {
            return t('MusicBrainz recording id');
        },
        kind: 'text',
    },
];

/** A list as the form shows it: one name a line. */
export function listText(names: string[]): string {
    return names.join('\n');
}

export function parseList(text: string): string[] {
    return text
        .split('\n')
        .map((s) => s.trim())
        .filter((s) => s !== '');
}

/** What a field holds now: the correction when there is one, else the file's value. */
export function effectiveText(
    field: FieldSpec,
    data: TrackOverrides,
    scannedLists: { artists: string[]; genres: string[] },
): string {
    if (field.kind === 'list') {
        const key = field.key as 'artists' | 'genres';
        const corrected = data.overrides[key];
        return listText(corrected ?? scannedLists[key]);
    }
    const key = field.key as ScalarKey;
    const value = data.overrides[key] ?? data.source[key];
    return value === null || value === undefined ? '' : String(value);
}

export function isCorrected(field: FieldSpec, data: TrackOverrides): boolean {
    const value = data.overrides[field.key];
    return value !== null && value !== undefined;
}

export type Patch = Partial<Record<CorrectableKey, string | number | string[] | null>>;

/**
 * The patch for a submitted form: a field whose text did not change is left out (so another
 * person's correction of it stands); a blank one is null; numbers must be whole and not
 * negative. Answers the field of the first invalid number instead of a patch.
 */
export function buildPatch(
    fields: FieldSpec[],
    before: Record<string, string>,
    after: Record<string, string>,
): { patch: Patch } | { invalid: FieldSpec } {
    const patch: Patch = {};
    for (const field of fields) {
        const was = before[field.key] ?? '';
        const now = after[field.key] ?? '';
        if (field.kind === 'list') {
            const list = parseList(now);
            if (listText(list) === listText(parseList(was))) continue;
            patch[field.key] = list;
            continue;
        }
        if (now.trim() === was.trim()) continue;
        if (now.trim() === '') {
            patch[field.key] = null;
        } else if (field.kind === 'number') {
            if (!/^\d{1,9}$/.test(now.trim())) return { invalid: field };
            patch[field.key] = Number(now.trim());
        } else {
            patch[field.key] = now.trim();
        }
    }
    return { patch };
}
