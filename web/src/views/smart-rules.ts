// The rule language of smart playlists as the editor knows it: which operators each field
// admits, what kind of value it takes, how an edited row becomes the JSON the server reads, and
// where a refusal's `at` points. Free of the DOM, so it is unit-tested.
import type { SmartCondition, SmartRules } from './listening';

export type ValueKind = 'text' | 'number' | 'flag' | 'date' | 'extension' | 'library';

export const fields: Array<{ name: string; label: string; kind: ValueKind; unit?: string; max?: number }> = [
  { name: 'title', label: 'Title', kind: 'text' },
  { name: 'album', label: 'Album', kind: 'text' },
  { name: 'artist', label: 'Artist', kind: 'text' },
  { name: 'album_artist', label: 'Album artist', kind: 'text' },
  { name: 'genre', label: 'Genre', kind: 'text' },
  { name: 'year', label: 'Year', kind: 'number', max: 9999 },
  { name: 'rating', label: 'Rating', kind: 'number', unit: 'of 5', max: 5 },
  { name: 'starred', label: 'Starred', kind: 'flag' },
  { name: 'play_count', label: 'Play count', kind: 'number' },
  { name: 'last_played', label: 'Last played', kind: 'date' },
  { name: 'date_added', label: 'Date added', kind: 'date' },
  { name: 'duration', label: 'Duration', kind: 'number', unit: 'seconds', max: 1000000 },
  { name: 'bitrate', label: 'Bit rate', kind: 'number', unit: 'kb/s', max: 100000 },
  { name: 'format', label: 'File format', kind: 'extension' },
  { name: 'library', label: 'Library', kind: 'library' },
];

export const operatorLabels: Record<string, string> = {
  is: 'is',
  is_not: 'is not',
  contains: 'contains',
  not_contains: 'does not contain',
  starts_with: 'starts with',
  ends_with: 'ends with',
  greater_than: 'is more than',
  less_than: 'is less than',
  between: 'is between',
  in_the_last: 'in the last (days)',
  not_in_the_last: 'not in the last (days)',
  before: 'is before',
  after: 'is after',
};

const operatorsByKind: Record<ValueKind, string[]> = {
  text: ['contains', 'not_contains', 'is', 'is_not', 'starts_with', 'ends_with'],
  number: ['is', 'is_not', 'greater_than', 'less_than', 'between'],
  flag: ['is'],
  date: ['in_the_last', 'not_in_the_last', 'before', 'after'],
  extension: ['is', 'is_not'],
  library: ['is', 'is_not'],
};

export const sorts = ['title', 'artist', 'album', 'year', 'rating', 'play_count', 'last_played', 'date_added', 'duration', 'bitrate', 'random'];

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
  return { field, operator: operatorsFor(field)[0]!, value: kindOf(field) === 'flag' ? 'true' : '', value2: '' };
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
    value = row.operator === 'between' ? [numberOrText(row.value), numberOrText(row.value2)] : numberOrText(row.value);
  } else if (kind === 'flag') {
    value = row.value !== 'false';
  } else if (kind === 'date') {
    value = row.operator === 'in_the_last' || row.operator === 'not_in_the_last' ? numberOrText(row.value) : row.value.trim();
  } else if (kind === 'extension') {
    value = row.value.trim().toLowerCase().replace(/^\./, '');
  } else {
    value = row.value;
  }
  return { field: row.field, operator: row.operator, value };
}

/** A stored condition back as an editable row. */
export function rowOf(c: SmartCondition): EditRow {
  const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));
  if (Array.isArray(c.value)) return { field: c.field, operator: c.operator, value: text(c.value[0]), value2: text(c.value[1]) };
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
    sort: edit.sort || null,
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
export function refusalPlace(at: unknown): { row: number } | { part: 'match' | 'sort' | 'order' | 'limit' | 'rules' } {
  const text = typeof at === 'string' ? at : '';
  const m = /^conditions\[(\d+)\]/.exec(text);
  if (m) return { row: Number(m[1]) };
  const part = text.split(/[.[]/)[0];
  if (part === 'match' || part === 'sort' || part === 'order' || part === 'limit') return { part };
  return { part: 'rules' };
}
