// The rule language of smart playlists as the editor knows it: which operators each field
// admits, what kind of value it takes, how an edited row becomes the JSON the server reads, and
// where a refusal's `at` points. Free of the DOM, so it is unit-tested.
import { t } from '../i18n';
import type { SmartCondition, SmartRules } from './listening';

export type ValueKind = 'text' | 'number' | 'flag' | 'date' | 'extension' | 'library';

// Labels and units are getters, so they are read in the language of the moment.
export const fields: Array<{
    name: string;
    label: string;
    kind: ValueKind;
    unit?: string;
    max?: number;
}> = [
    {
        name: 'title',
        get label() {
            return t('Title');
        },
        kind: 'text',
    },
    {
        name: 'album',
        get label() {
            return t('Album');
        },
        kind: 'text',
    },
    {
        name: 'artist',
        get label() {
            return t('Artist');
        },
        kind: 'text',
    },
    {
        name: 'album_artist',
        get label() {
            return t('Album artist');
        },
        kind: 'text',
    },
    {
        name: 'genre',
        get label() {
            return t('Genre');
        },
        kind: 'text',
    },
    {
        name: 'year',
        get label() {
            return t('Year');
        },
        kind: 'number',
        max: 9999,
    },
    {
        name: 'rating',
        get label() {
            return t('Rating');
        },
        kind: 'number',
        get unit() {
            return t('of 5');
        },
        max: 5,
    },
    {
        name: 'starred',
        get label() {
            return t('Starred');
        },
        kind: 'flag',
    },
    {
        name: 'play_count',
        get label() {
            return t('Play count');
        },
        kind: 'number',
    },
    {
        name: 'last_played',
        get label() {
            return t('Last played');
        },
        kind: 'date',
    },
    {
        name: 'date_added',
        get label() {
            return t('Date added');
        },
        kind: 'date',
    },
    {
        name: 'duration',
        get label() {
            return t('Duration');
        },
        kind: 'number',
        get unit() {
            return t('seconds');
        },
        max: 1000000,
    },
    {
        name: 'bitrate',
        get label() {
            return t('Bit rate');
        },
        kind: 'number',
        get unit() {
            return t('kb/s');
        },
        max: 100000,
    },
    {
        name: 'format',
        get label() {
            return t('File format');
        },
        kind: 'extension',
    },
    {
        name: 'library',
        get label() {
            return t('Library');
        },
        kind: 'library',
    },
];

export const operatorLabels: Record<string, string> = {
    get is() {
        return t('is');
    },
    get is_not() {
        return t('is not');
    },
    get contains() {
        return t('contains');
    },
    get not_contains() {
        return t('does not contain');
    },
    get starts_with() {
        return t('starts with');
    },
    get ends_with() {
        return t('ends with');
    },
    get greater_than() {
        return t('is more than');
    },
    get less_than() {
        return t('is less than');
    },
    get between() {
        return t('is between');
    },
    get in_the_last() {
        return t('in the last (days)');
    },
    get not_in_the_last() {
        return t('not in the last (days)');
    },
    get before() {
        return t('is before');
    },
    get after() {
        return t('is after');
    },
};

const operatorsByKind: Record<ValueKind, string[]> = {
    text: ['contains', 'not_contains', 'is', 'is_not', 'starts_with', 'ends_with'],
    number: ['is', 'is_not', 'greater_than', 'less_than', 'between'],
    flag: ['is'],
    date: ['in_the_last', 'not_in_the_last', 'before', 'after'],
    extension: ['is', 'is_not'],
    library: ['is', 'is_not'],
};

export const sorts = [
    'title',
    'artist',
    'album',
    'year',
    'rating',
    'play_count',
    'last_played',
    'date_added',
    'duration',
    'bitrate',
    'random',
];

export function kindOf(field: string): ValueKind {
    return fields.find((f) => f.name === field)?.kind ?? 'text';
}

export function operatorsFor(field: string): string[] {
    return operatorsByKind[kindOf(field)];
}

/** A row as the editor holds it: the value always as typed text ("" for none). */
export interface EditRow {
    field: string;
    operator: string;
    value: string;
    /** The upper end of a "between". */
    value2: string;
}

export function newRow(field = 'artist'): EditRow {
    return {
        field,
        operator: operatorsFor(field)[0]!,
        value: kindOf(field) === 'flag' ? 'true' : '',
        value2: '',
    };
}

/** The row with another field: the operator kept when the new field admits it, the value reset when its kind changed. */
export function withField(row: EditRow, field: string): EditRow {
    const ops = operatorsFor(field);
    const sameKind = kindOf(field) === kindOf(row.field);
    return {
        field,
        operator: ops.includes(row.operator) ? row.operator : ops[0]!,
        value: sameKind ? row.value : kindOf(field) === 'flag' ? 'true' : '',
        value2: sameKind ? row.value2 : '',
    };
}

function numberOrText(text: string): number | string {
    const t = text.trim();
    return /^\d+$/.test(t) ? Number(t) : t;
}

/** The JSON value of a row, typed after its field and operator (what the server checks). */
export function conditionOf(row: EditRow): SmartCondition {
    const kind = kindOf(row.field);
    let value: unknown;
    if (kind === 'number') {
        value =
            row.operator === 'between'
                ? [numberOrText(row.value), numberOrText(row.value2)]
                : numberOrText(row.value);
    } else if (kind === 'flag') {
        value = row.value !== 'false';
    } else if (kind === 'date') {
        value =
            row.operator === 'in_the_last' || row.operator === 'not_in_the_last'
                ? numberOrText(row.value)
                : row.value.trim();
    } else if (kind === 'extension') {
        value = row.value.trim().toLowerCase().replace(/^\./, '');
    } else {
        value = row.value;
    }
    return {
        field: row.field as SmartCondition['field'],
        operator: row.operator as SmartCondition['operator'],
        value,
    };
}

/** A stored condition back as an editable row. */
export function rowOf(c: SmartCondition): EditRow {
    const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));
    if (Array.isArray(c.value))
        return {
            field: c.field,
            operator: c.operator,
            value: text(c.value[0]),
            value2: text(c.value[1]),
        };
    return { field: c.field, operator: c.operator, value: text(c.value), value2: '' };
}

export interface EditRules {
    match: 'all' | 'any';
    rows: EditRow[];
    sort: string;
    order: 'asc' | 'desc';
    limit: string;
}

export function rulesOf(edit: EditRules): SmartRules {
    const limit = edit.limit.trim();
    return {
        match: edit.match,
        conditions: edit.rows.map(conditionOf),
        sort: (edit.sort || null) as SmartRules['sort'],
        order: edit.order,
        limit: limit === '' ? null : (numberOrText(limit) as number),
    };
}

export function editOf(rules: SmartRules | undefined): EditRules {
    if (!rules) return { match: 'all', rows: [newRow()], sort: '', order: 'asc', limit: '' };
    return {
        match: rules.match,
        rows: rules.conditions.map(rowOf),
        sort: rules.sort ?? '',
        order: rules.order,
        limit: rules.limit === null || rules.limit === undefined ? '' : String(rules.limit),
    };
}

/** Where a refusal's `at` points: a condition's row, or a part of the rule set. */
export function refusalPlace(
    at: unknown,
): { row: number } | { part: 'match' | 'sort' | 'order' | 'limit' | 'rules' } {
    const text = typeof at === 'string' ? at : '';
    const m = /^conditions\[(\d+)\]/.exec(text);
    if (m) return { row: Number(m[1]) };
    const part = text.split(/[.[]/)[0];
    if (part === 'match' || part === 'sort' || part === 'order' || part === 'limit')
        return { part };
    return { part: 'rules' };
}
