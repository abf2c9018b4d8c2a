// The smart-playlist editor (loaded on first use): conditions of field, operator and a value
// typed by the field, matched all or any, ordering and limit; a live preview of what the rules
// choose with its count; save. A refusal is shown at the condition or the part it concerns.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, errorMessage, isAbort } from '../api';
import { listLibraries } from '../api/libraries';
import { createSmartPlaylist, previewSmartPlaylist, updateSmartPlaylist } from '../api/playlists';
import { SongList } from '../components/songs';
import { longDuration } from '../format';
import { t, tn, tx } from '../i18n';
import { href } from '../router';
import type { LibraryAccess } from '../types';
import type { SmartPlaylist, SmartPreview } from './listening';
import {
    editOf,
    fields,
    kindOf,
    newRow,
    operatorLabels,
    operatorsFor,
    refusalPlace,
    rulesOf,
    sorts,
    withField,
    type EditRow,
    type EditRules,
} from './smart-rules';

export interface EditorProps {
    initial?: SmartPlaylist;
    onSaved: (saved: SmartPlaylist) => void;
}

interface Refusal {
    message: string;
    place: ReturnType<typeof refusalPlace>;
}

function refusalOf(error: unknown): Refusal {
    if (error instanceof ApiError && error.code === 'invalid_rules') {
        return { message: error.message, place: refusalPlace(error.body.at) };
    }
    return { message: errorMessage(error), place: { part: 'rules' } };
}

const maxConditions = 20;

export function SmartPlaylistEditor({ initial, onSaved }: EditorProps) {
    const [name, setName] = useState(initial?.name ?? '');
    const [comment, setComment] = useState(initial?.comment ?? '');
    const [isPublic, setPublic] = useState(initial?.public ?? false);
    const [rules, setRules] = useState<EditRules>(() => editOf(initial?.rules));
    const [preview, setPreview] = useState<SmartPreview | null>(null);
    const [previewing, setPreviewing] = useState(false);
    const [refusal, setRefusal] = useState<Refusal | null>(null);
    const [saveError, setSaveError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [libraries, setLibraries] = useState<LibraryAccess[]>([]);
    const timer = useRef<ReturnType<typeof setTimeout>>();

    useEffect(() => {
        listLibraries().then(setLibraries, () => {});
    }, []);

    // The preview follows the rules a moment after the last change; a newer one cancels it.
    useEffect(() => {
        clearTimeout(timer.current);
        const controller = new AbortController();
        timer.current = setTimeout(() => {
            setPreviewing(true);
            // A condition still waiting for its value is left out of the preview rather than refused.
            const kept = rules.rows.flatMap((r, i) =>
                r.value.trim() !== '' || kindOf(r.field) === 'flag' ? [i] : [],
            );
            const filled = { ...rules, rows: kept.map((i) => rules.rows[i]!) };
            previewSmartPlaylist({ rules: rulesOf(filled) }, controller.signal).then(
                (answer) => {
                    setPreview(answer);
                    setRefusal(null);
                    setPreviewing(false);
                },
                (error) => {
                    if (isAbort(error)) return;
                    setPreview(null);
                    const refused = refusalOf(error);
                    // The server counted the conditions it was sent; the editor shows the row it meant.
                    if ('row' in refused.place)
                        refused.place = { row: kept[refused.place.row] ?? refused.place.row };
                    setRefusal(refused);
                    setPreviewing(false);
                },
            );
        }, 350);
        return () => {
            clearTimeout(timer.current);
            controller.abort();
        };
    }, [rules]);

    const setRow = (i: number, row: EditRow) =>
        setRules({ ...rules, rows: rules.rows.map((r, j) => (j === i ? row : r)) });
    const rowError = (i: number) =>
        refusal && 'row' in refusal.place && refusal.place.row === i ? refusal.message : null;
    const partError = (part: string) =>
        refusal && 'part' in refusal.place && refusal.place.part === part ? refusal.message : null;

    const save = async (e: Event) => {
        e.preventDefault();
        if (!name.trim()) {
            setSaveError(t('Give the smart playlist a name.'));
            return;
        }
        setBusy(true);
        setSaveError(null);
        const body = {
            name: name.trim(),
            comment: comment.trim() || null,
            public: isPublic,
            rules: rulesOf(rules),
        };
        try {
            const saved = initial
                ? await updateSmartPlaylist(initial.id, { ...body, comment: comment.trim() })
                : await createSmartPlaylist(body);
            onSaved(saved);
        } catch (error) {
            const r = refusalOf(error);
            setRefusal(r);
            setSaveError(r.message);
        } finally {
            setBusy(false);
        }
    };

    return (
        <form class="form smart-editor" aria-label={t('Smart playlist rules')} onSubmit={save}>
            <div class="smart-meta">
                <label class="field">
                    <span>{t('Name')}</span>
                    <input
                        value={name}
                        maxLength={200}
                        onInput={(e) => setName((e.target as HTMLInputElement).value)}
                    />
                </label>
                <label class="field">
                    <span>{t('Comment')}</span>
                    <input
                        value={comment}
                        onInput={(e) => setComment((e.target as HTMLInputElement).value)}
                    />
                </label>
                <label class="check">
                    <input
                        type="checkbox"
                        checked={isPublic}
                        onChange={(e) => setPublic((e.target as HTMLInputElement).checked)}
                    />
                    <span>{t('Public')}</span>
                </label>
            </div>
            <fieldset class="smart-group">
                <legend>
                    <label>
                        {tx('Songs matching {match} of these conditions', {
                            match: (
                                <select
                                    aria-label={t('Match')}
                                    value={rules.match}
                                    onChange={(e) =>
                                        setRules({
                                            ...rules,
                                            match: (e.target as HTMLSelectElement).value as
                                                'all' | 'any',
                                        })
                                    }
                                >
                                    <option value="all">{t('all')}</option>
                                    <option value="any">{t('any')}</option>
                                </select>
                            ),
                        })}
                    </label>
                </legend>
                {partError('match') && (
                    <p class="form-error" role="alert">
                        {partError('match')}
                    </p>
                )}
                <ol class="smart-rows">
                    {rules.rows.map((row, i) => (
                        <li
                            key={i}
                            class={'smart-row' + (rowError(i) ? ' refused' : '')}
                            aria-label={t('Condition {number}', { number: i + 1 })}
                        >
                            <select
                                aria-label={t('Field of condition {number}', { number: i + 1 })}
                                value={row.field}
                                onChange={(e) =>
                                    setRow(i, withField(row, (e.target as HTMLSelectElement).value))
                                }
                            >
                                {fields.map((f) => (
                                    <option key={f.name} value={f.name}>
                                        {f.label}
                                    </option>
                                ))}
                            </select>
                            <select
                                aria-label={t('Operator of condition {number}', { number: i + 1 })}
                                value={row.operator}
                                onChange={(e) =>
                                    setRow(i, {
                                        ...row,
                                        operator: (e.target as HTMLSelectElement).value,
                                    })
                                }
                            >
                                {operatorsFor(row.field).map((op) => (
                                    <option key={op} value={op}>
                                        {operatorLabels[op] ?? op}
                                    </option>
                                ))}
                            </select>
                            <ValueInput
                                row={row}
                                index={i}
                                libraries={libraries}
                                set={(r) => setRow(i, r)}
                            />
                            <button
                                type="button"
                                class="icon-button"
                                aria-label={t('Remove condition {number}', { number: i + 1 })}
                                onClick={() =>
                                    setRules({
                                        ...rules,
                                        rows: rules.rows.filter((_, j) => j !== i),
                                    })
                                }
                            >
                                ×
                            </button>
                            {rowError(i) && (
                                <p class="form-error rule-error" role="alert">
                                    {rowError(i)}
                                </p>
                            )}
                        </li>
                    ))}
                </ol>
                <button
                    type="button"
                    class="button"
                    disabled={rules.rows.length >= maxConditions}
                    onClick={() => setRules({ ...rules, rows: [...rules.rows, newRow()] })}
                >
                    {t('Add a condition')}
                </button>
            </fieldset>
            <div class="smart-order">
                <label class="field">
                    <span>{t('Order by')}</span>
                    <select
                        value={rules.sort}
                        onChange={(e) =>
                            setRules({ ...rules, sort: (e.target as HTMLSelectElement).value })
                        }
                    >
                        <option value="">{t("The server's order")}</option>
                        {sorts.map((s) => (
                            <option key={s} value={s}>
                                {s === 'random'
                                    ? t('Random')
                                    : (fields.find((f) => f.name === s)?.label ?? s)}
                            </option>
                        ))}
                    </select>
                </label>
                <label class="field">
                    <span>{t('Direction')}</span>
                    <select
                        value={rules.order}
                        onChange={(e) =>
                            setRules({
                                ...rules,
                                order: (e.target as HTMLSelectElement).value as 'asc' | 'desc',
                            })
                        }
                    >
                        <option value="asc">{t('Ascending')}</option>
                        <option value="desc">{t('Descending')}</option>
                    </select>
                </label>
                <label class="field">
                    <span>{t('At most (songs)')}</span>
                    <input
                        type="number"
                        min={1}
                        max={1000}
                        value={rules.limit}
                        onInput={(e) =>
                            setRules({ ...rules, limit: (e.target as HTMLInputElement).value })
                        }
                    />
                </label>
            </div>
            {(['sort', 'order', 'limit', 'rules'] as const).map((p) =>
                partError(p) ? (
                    <p key={p} class="form-error" role="alert">
                        {partError(p)}
                    </p>
                ) : null,
            )}
            <div class="dialog-actions">
                {saveError && !refusal && (
                    <p class="form-error" role="alert">
                        {saveError}
                    </p>
                )}
                <a
                    class="button"
                    href={initial ? href('smart-playlist', initial.id) : href('playlists')}
                >
                    {t('Cancel')}
                </a>
                <button type="submit" class="button primary" disabled={busy}>
                    {t('Save')}
                </button>
            </div>
            <section class="smart-preview" aria-labelledby="preview-title" aria-busy={previewing}>
                <h2 id="preview-title">{t('Preview')}</h2>
                <p class="preview-count" role="status">
                    {preview
                        ? `${tn('{count} song', '{count} songs', preview.song_count)} · ${longDuration(preview.duration_ms)}`
                        : refusal
                          ? t('No preview while a rule is refused.')
                          : t('Reading…')}
                </p>
                {preview && preview.songs.length > 0 && (
                    <SongList songs={preview.songs.slice(0, 50)} label={t('Preview songs')} />
                )}
            </section>
        </form>
    );
}

function ValueInput({
    row,
    index,
    libraries,
    set,
}: {
    row: EditRow;
    index: number;
    libraries: LibraryAccess[];
    set: (r: EditRow) => void;
}) {
    const label = t('Value of condition {number}', { number: index + 1 });
    const kind = kindOf(row.field);
    const unit = fields.find((f) => f.name === row.field)?.unit;
    const text = (v: string) => set({ ...row, value: v });
    if (kind === 'flag') {
        return (
            <select
                aria-label={label}
                value={row.value}
                onChange={(e) => text((e.target as HTMLSelectElement).value)}
            >
                <option value="true">{t('yes')}</option>
                <option value="false">{t('no')}</option>
            </select>
        );
    }
    if (kind === 'library') {
        return (
            <select
                aria-label={label}
                value={row.value}
                onChange={(e) => text((e.target as HTMLSelectElement).value)}
            >
                <option value="">{t('Choose a library')}</option>
                {libraries.map((l) => (
                    <option key={l.id} value={l.id}>
                        {l.name}
                    </option>
                ))}
            </select>
        );
    }
    if (kind === 'number') {
        const input = (value: string, aria: string, put: (v: string) => void) => (
            <input
                type="number"
                min={0}
                inputMode="numeric"
                aria-label={aria}
                value={value}
                onInput={(e) => put((e.target as HTMLInputElement).value)}
            />
        );
        return (
            <span class="value-pair">
                {input(
                    row.value,
                    row.operator === 'between'
                        ? t('Value of condition {number}, from', { number: index + 1 })
                        : label,
                    text,
                )}
                {row.operator === 'between' && (
                    <>
                        <span>{t('and')}</span>
                        {input(
                            row.value2,
                            t('Value of condition {number}, to', { number: index + 1 }),
                            (v) => set({ ...row, value2: v }),
                        )}
                    </>
                )}
                {unit && <span class="hint">{unit}</span>}
            </span>
        );
    }
    if (kind === 'date') {
        const days = row.operator === 'in_the_last' || row.operator === 'not_in_the_last';
        return days ? (
            <span class="value-pair">
                <input
                    type="number"
                    min={1}
                    max={36500}
                    aria-label={label}
                    value={row.value}
                    onInput={(e) => text((e.target as HTMLInputElement).value)}
                />
                <span class="hint">{t('days')}</span>
            </span>
        ) : (
            <input
                type="date"
                aria-label={label}
                value={row.value}
                onInput={(e) => text((e.target as HTMLInputElement).value)}
            />
        );
    }
    return (
        <input
            type="text"
            aria-label={label}
            value={row.value}
            placeholder={kind === 'extension' ? t('mp3, flac…') : ''}
            onInput={(e) => text((e.target as HTMLInputElement).value)}
        />
    );
}
