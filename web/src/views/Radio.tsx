// Internet radio: this account's stations, added, edited, deleted and played. The server keeps
// the address and never fetches it, so the browser plays the stream directly; the player plays
// it in place of the queue's track, so the bar, the volume, the shortcuts and the media session
// act on the station.
import { useState } from 'preact/hooks';
import { errorMessage } from '../api';
import {
    createRadioStation,
    deleteRadioStation,
    listRadioStations,
    replaceRadioStation,
} from '../api/podcasts';
import { Artwork } from '../components/Artwork';
import { Async, Empty, notify, notifyError, useLoad, useTitle } from '../components/ui';
import { playStation } from '../player';
import { onAirId as onAir, stopStation as stopRadio } from '../player/engine';
import type { RadioStation } from '../types';
import './Podcasts.css';
import { t } from '../i18n';
import { FormProblem } from '../components/form';

interface Draft {
    name: string;
    stream_url: string;
    homepage_url: string;
    image_url: string;
}

const emptyDraft: Draft = { name: '', stream_url: '', homepage_url: '', image_url: '' };

function draftOf(s: RadioStation): Draft {
    return {
        name: s.name,
        stream_url: s.stream_url,
        homepage_url: s.homepage_url ?? '',
        image_url: s.image_url ?? '',
    };
}

function body(d: Draft) {
    return {
        name: d.name.trim(),
        stream_url: d.stream_url.trim(),
        homepage_url: d.homepage_url.trim() || null,
        image_url: d.image_url.trim() || null,
    };
}

export function RadioPage() {
    useTitle(t('Radio'));
    const stations = useLoad((signal) => listRadioStations(signal), []);
    const [editing, setEditing] = useState<string | null>(null); // a station id, or "new"
    return (
        <section class="page" aria-labelledby="radio-title">
            <div class="page-head">
                <h1 id="radio-title">{t('Radio')}</h1>
                <div class="actions">
                    {onAir.value && (
                        <button type="button" class="button" onClick={stopRadio}>
                            {t('Stop the radio')}
                        </button>
                    )}
                    <button
                        type="button"
                        class="button primary"
                        onClick={() => setEditing('new')}
                        disabled={editing === 'new'}
                    >
                        {t('Add a station')}
                    </button>
                </div>
            </div>
            {editing === 'new' && (
                <StationForm
                    draft={emptyDraft}
                    label={t('New station')}
                    onCancel={() => setEditing(null)}
                    onSave={async (d) => {
                        await createRadioStation(body(d));
                        notify(t('{name} added.', { name: d.name.trim() }));
                        setEditing(null);
                        stations.reload();
                    }}
                />
            )}
            <Async loaded={stations}>
                {(list) =>
                    list.length === 0 ? (
                        <Empty>{t('No stations yet. Add one by its stream address.')}</Empty>
                    ) : (
                        <ul class="station-list" aria-label={t('Stations')}>
                            {list.map((s) =>
                                editing === s.id ? (
                                    <li key={s.id}>
                                        <StationForm
                                            draft={draftOf(s)}
                                            label={t('Edit {name}', { name: s.name })}
                                            onCancel={() => setEditing(null)}
                                            onSave={async (d) => {
                                                await replaceRadioStation(s.id, body(d));
                                                notify(t('Station saved.'));
                                                setEditing(null);
                                                stations.reload();
                                            }}
                                        />
                                    </li>
                                ) : (
                                    <li
                                        key={s.id}
                                        class={'station' + (onAir.value === s.id ? ' playing' : '')}
                                    >
                                        <Artwork artwork={s.artwork_hash} size={48} alt="" />
                                        <span class="station-text">
                                            <span class="station-name">{s.name}</span>
                                            {s.homepage_url &&
                                            /^https?:\/\//i.test(s.homepage_url) ? (
                                                <a
                                                    class="hint"
                                                    href={s.homepage_url}
                                                    target="_blank"
                                                    rel="noopener noreferrer"
                                                >
                                                    {s.homepage_url}
                                                </a>
                                            ) : (
                                                <span class="hint">{s.stream_url}</span>
                                            )}
                                        </span>
                                        <span class="actions">
                                            {onAir.value === s.id ? (
                                                <button
                                                    type="button"
                                                    class="button"
                                                    aria-label={t('Stop {name}', { name: s.name })}
                                                    onClick={stopRadio}
                                                >
                                                    {t('Stop')}
                                                </button>
                                            ) : (
                                                <button
                                                    type="button"
                                                    class="button primary"
                                                    aria-label={t('Play {name}', { name: s.name })}
                                                    onClick={() => playStation(s)}
                                                >
                                                    {t('Play')}
                                                </button>
                                            )}
                                            <button
                                                type="button"
                                                class="button subtle"
                                                aria-label={t('Edit {name}', { name: s.name })}
                                                onClick={() => setEditing(s.id)}
                                            >
                                                {t('Edit')}
                                            </button>
                                            <button
                                                type="button"
                                                class="button subtle danger"
                                                aria-label={t('Delete {name}', { name: s.name })}
                                                onClick={async () => {
                                                    if (
                                                        !confirm(
                                                            t('Delete the station {name}?', {
                                                                name: s.name,
                                                            }),
                                                        )
                                                    )
                                                        return;
                                                    try {
                                                        if (onAir.value === s.id) stopRadio();
                                                        await deleteRadioStation(s.id);
                                                        notify(
                                                            t('{name} deleted.', { name: s.name }),
                                                        );
                                                    } catch (error) {
                                                        notifyError(error);
                                                    }
                                                    stations.reload();
                                                }}
                                            >
                                                {t('Delete')}
                                            </button>
                                        </span>
                                    </li>
                                ),
                            )}
                        </ul>
                    )
                }
            </Async>
        </section>
    );
}

function StationForm({
    draft,
    label,
    onSave,
    onCancel,
}: {
    draft: Draft;
    label: string;
    onSave: (d: Draft) => Promise<void>;
    onCancel: () => void;
}) {
    const [d, setD] = useState(draft);
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    const field = (key: keyof Draft, name: string, type = 'url', required = false) => (
        <label>
            <span>{name}</span>
            <input
                type={type}
                required={required}
                value={d[key]}
                disabled={busy}
                onInput={(e) => setD({ ...d, [key]: (e.target as HTMLInputElement).value })}
            />
        </label>
    );
    return (
        <form
            class="form card station-form"
            aria-label={label}
            onSubmit={async (e) => {
                e.preventDefault();
                setBusy(true);
                setProblem(null);
                try {
                    await onSave(d);
                } catch (error) {
                    setProblem(errorMessage(error));
                    setBusy(false);
                }
            }}
        >
            {field('name', t('Name'), 'text', true)}
            {field('stream_url', t('Stream address'), 'url', true)}
            {field('homepage_url', t('Home page (optional)'))}
            {field('image_url', t('Image address (optional)'))}
            <FormProblem text={problem} />
            <div class="actions">
                <button type="submit" class="button primary" disabled={busy}>
                    {t('Save')}
                </button>
                <button type="button" class="button subtle" onClick={onCancel}>
                    {t('Cancel')}
                </button>
            </div>
        </form>
    );
}
