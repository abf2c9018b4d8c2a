// One track for its library's owners and managers: what the catalogue holds, the correction form
// (each field with the file's own value beside it and its revert), the lyrics sheets uploaded
// for it, its music video and its canvas.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorMessage } from '../../api';
import { getTrack } from '../../api/catalog';
import {
    canvasTicket,
    clipTicket,
    deleteCanvas,
    deleteTrackLyrics,
    putCanvas,
    putTrackLyrics,
    trackOverrides,
    updateTrack,
} from '../../api/content';
import { trackLyrics } from '../../api/media';
import {
    Async,
    ErrorNote,
    Loading,
    notify,
    notifyError,
    useLoad,
    useTitle,
} from '../../components/ui';
import { duration } from '../../format';
import { t } from '../../i18n';
import { currentSong, pause } from '../../player/engine';
import { href } from '../../router';
import type { Schema } from '../../api/schema';
import { manages } from './access';
import { forgetCanvas } from './canvas';
import { bytes, ConfirmBar, ticketAddress, useLibraries } from './common';
import {
    buildPatch,
    correctableFields,
    effectiveText,
    isCorrected,
    type FieldSpec,
    type TrackOverrides,
} from './logic';
import { FormProblem } from '../../components/form';

type TrackDetail = Schema<'TrackDetail'>;

export function TrackPage({ id }: { id: string }) {
    const track = useLoad((signal) => getTrack(id, signal), [id]);
    const libraries = useLibraries();
    useTitle(track.data?.title);
    return (
        <section class="page adm-c" aria-labelledby="adm-c-track-title">
            <Async loaded={track}>
                {(song) => {
                    const library = libraries.data?.find((l) => l.id === song.library_id);
                    return (
                        <>
                            <div class="page-head">
                                <h1 id="adm-c-track-title">{song.title}</h1>
                            </div>
                            <TrackFacts song={song} />
                            {libraries.data === undefined ? (
                                <Loading />
                            ) : manages(library) ? (
                                <>
                                    <Corrections song={song} onSaved={track.reload} />
                                    <LyricsSheets id={song.id} />
                                    {library?.accepts_canvas && <CanvasPlace id={song.id} />}
                                </>
                            ) : (
                                <p class="hint">
                                    {t(
                                        'Only the owners and managers of this library can correct its tracks.',
                                    )}
                                </p>
                            )}
                            {song.clip && <ClipPlayer id={song.id} clip={song.clip} />}
                        </>
                    );
                }}
            </Async>
        </section>
    );
}

function TrackFacts({ song }: { song: TrackDetail }) {
    return (
        <dl class="adm-c-facts">
            <dt>{t('Artist')}</dt>
            <dd>
                {song.artists.length
                    ? song.artists.map((a, i) => (
                          <span key={a.id}>
                              {i > 0 && ', '}
                              <a href={href('content', 'artist', a.id)}>{a.name}</a>
                          </span>
                      ))
                    : (song.artist ?? '')}
            </dd>
            <dt>{t('Album')}</dt>
            <dd>
                {song.album_id ? (
                    <a href={href('album', song.album_id)}>{song.album ?? t('Unknown album')}</a>
                ) : (
                    (song.album ?? '')
                )}
            </dd>
            <dt>{t('File')}</dt>
            <dd class="adm-c-path">{song.relative_path}</dd>
            <dt>{t('Format')}</dt>
            <dd>
                {[
                    song.codec ?? song.suffix,
                    song.bitrate ? t('{n} kb/s', { n: song.bitrate }) : '',
                    song.sample_rate ? t('{n} Hz', { n: song.sample_rate }) : '',
                    duration(song.duration_ms),
                    bytes(song.size),
                ]
                    .filter((s) => s)
                    .join(' · ')}
            </dd>
            <dt>{t('Quality')}</dt>
            <dd>
                <a href={href('content', 'quality-track', song.id)}>
                    {t('The verdict on this file')}
                </a>
            </dd>
        </dl>
    );
}

function Corrections({ song, onSaved }: { song: TrackDetail; onSaved: () => void }) {
    const loaded = useLoad((signal) => trackOverrides(song.id, signal), [song.id]);
    const [values, setValues] = useState<Record<string, string>>({});
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const lists = { artists: song.artists.map((a) => a.name), genres: song.genres };
    const data = loaded.data;
    const shown: Record<string, string> = {};
    if (data) for (const f of correctableFields) shown[f.key] = effectiveText(f, data, lists);
    // A fresh reading replaces whatever was typed: the form starts from what is stored now.
    useEffect(() => {
        if (data) setValues(shown);
    }, [data]);

    const send = async (patch: Record<string, unknown>, said: string) => {
        setBusy(true);
        setError(null);
        try {
            await updateTrack(song.id, patch);
            notify(said);
            loaded.reload();
            onSaved();
        } catch (e) {
            setError(errorMessage(e));
        } finally {
            setBusy(false);
        }
    };

    if (!data) return <Async loaded={loaded}>{() => null}</Async>;
    const revertable = correctableFields.filter((f) => isCorrected(f, data));
    return (
        <form
            class="form adm-c-corrections"
            aria-labelledby="adm-c-corr-title"
            onSubmit={(e) => {
                e.preventDefault();
                const built = buildPatch(correctableFields, shown, values);
                if ('invalid' in built) {
                    setError(t('{field} must be a whole number.', { field: built.invalid.label }));
                    return;
                }
                if (Object.keys(built.patch).length === 0) {
                    notify(t('Nothing was changed.'));
                    return;
                }
                void send(built.patch, t('The corrections were saved.'));
            }}
        >
            <h2 id="adm-c-corr-title">{t('Corrections')}</h2>
            <p class="hint">
                {t(
                    'A correction changes what the library shows; the file itself is never written.',
                )}
            </p>
            {correctableFields.map((field) => (
                <CorrectionField
                    key={field.key}
                    field={field}
                    data={data}
                    value={values[field.key] ?? ''}
                    set={(v) => setValues({ ...values, [field.key]: v })}
                    revert={() =>
                        send(
                            { [field.key]: null },
                            t('{field} is the file’s own again.', { field: field.label }),
                        )
                    }
                    busy={busy}
                />
            ))}
            <FormProblem text={error} />
            <div class="adm-c-actions">
                <button type="submit" class="button primary" disabled={busy}>
                    {t('Save the corrections')}
                </button>
                {revertable.length > 1 && (
                    <button
                        type="button"
                        class="button"
                        disabled={busy}
                        onClick={() =>
                            send(
                                Object.fromEntries(revertable.map((f) => [f.key, null])),
                                t('Every field is the file’s own again.'),
                            )
                        }
                    >
                        {t('Revert every correction')}
                    </button>
                )}
            </div>
        </form>
    );
}

function CorrectionField(props: {
    field: FieldSpec;
    data: TrackOverrides;
    value: string;
    set: (v: string) => void;
    revert: () => void;
    busy: boolean;
}) {
    const { field, data } = props;
    const id = 'adm-c-f-' + field.key;
    const corrected = isCorrected(field, data);
    const source =
        field.kind === 'list'
            ? undefined
            : data.source[field.key as keyof TrackOverrides['source']];
    const label = field.label;
    return (
        <div class={'adm-c-field' + (corrected ? ' adm-c-field--corrected' : '')}>
            <label for={id}>
                <span>{label}</span>
                {corrected && <span class="adm-c-badge">{t('Corrected')}</span>}
            </label>
            {field.kind === 'list' ? (
                <textarea
                    id={id}
                    rows={2}
                    value={props.value}
                    aria-describedby={id + '-file'}
                    onInput={(e) => props.set((e.target as HTMLTextAreaElement).value)}
                />
            ) : (
                <input
                    id={id}
                    type="text"
                    inputMode={field.kind === 'number' ? 'numeric' : undefined}
                    value={props.value}
                    aria-describedby={id + '-file'}
                    onInput={(e) => props.set((e.target as HTMLInputElement).value)}
                />
            )}
            <p class="hint" id={id + '-file'}>
                {field.kind === 'list'
                    ? t('One name a line. Reverting reads the file’s own list again.')
                    : source === null || source === undefined || source === ''
                      ? t('The file has none.')
                      : t('In the file: {value}', { value: String(source) })}
            </p>
            {corrected && (
                <button
                    type="button"
                    class="button subtle"
                    disabled={props.busy}
                    onClick={props.revert}
                    aria-label={t('Revert {field}', { field: label })}
                >
                    {t('Revert')}
                </button>
            )}
        </div>
    );
}

const lyricFormats = ['lrc', 'txt', 'ttml'] as const;

function formatOf(name: string): (typeof lyricFormats)[number] | null {
    const ext = name.split('.').pop()?.toLowerCase() ?? '';
    return (lyricFormats as readonly string[]).includes(ext)
        ? (ext as (typeof lyricFormats)[number])
        : null;
}

function sourceWords(code: string): string | undefined {
    switch (code) {
        case 'upload_lrc':
            return t('Uploaded LRC sheet');
        case 'upload_txt':
            return t('Uploaded text sheet');
        case 'upload_ttml':
            return t('Uploaded TTML sheet');
        case 'sidecar_lrc':
            return t('LRC file beside the track');
        case 'sidecar_text':
            return t('Text file beside the track');
        case 'embedded':
            return t('Embedded in the file');
        default:
            return undefined;
    }
}

function LyricsSheets({ id }: { id: string }) {
    const sheets = useLoad((signal) => trackLyrics(id, signal), [id]);
    const [removing, setRemoving] = useState<string | null>(null);
    const [error, setError] = useState<string | null>(null);
    const input = useRef<HTMLInputElement>(null);
    const upload = async (file: File) => {
        setError(null);
        const format = formatOf(file.name);
        if (!format) {
            setError(t('Choose an .lrc, .txt or .ttml file.'));
            return;
        }
        try {
            await putTrackLyrics(id, format, file);
            notify(t('The lyrics were uploaded.'));
            sheets.reload();
        } catch (e) {
            setError(errorMessage(e));
        }
    };
    return (
        <section class="adm-c-block" aria-labelledby="adm-c-lyrics-title">
            <h2 id="adm-c-lyrics-title">{t('Lyrics')}</h2>
            <Async loaded={sheets}>
                {(answer) =>
                    answer.structuredLyrics.length === 0 ? (
                        <p class="hint">{t('This track has no lyrics.')}</p>
                    ) : (
                        <ul class="adm-c-list" aria-label={t('Lyrics sheets')}>
                            {answer.structuredLyrics.map((s, i) => {
                                const format = s.source?.startsWith('upload_')
                                    ? s.source.slice('upload_'.length)
                                    : null;
                                return (
                                    <li key={i}>
                                        <span>
                                            {sourceWords(s.source ?? '') ?? t('Lyrics')} ·{' '}
                                            {s.synced ? t('synced') : t('plain')} ·{' '}
                                            {s.line.length === 1
                                                ? t('1 line')
                                                : t('{n} lines', { n: s.line.length })}
                                        </span>
                                        {format && (
                                            <button
                                                type="button"
                                                class="button subtle"
                                                onClick={() => setRemoving(format)}
                                            >
                                                {t('Remove')}
                                            </button>
                                        )}
                                    </li>
                                );
                            })}
                        </ul>
                    )
                }
            </Async>
            {removing && (
                <ConfirmBar
                    says={t(
                        'Remove the uploaded {format} sheet? The track falls back to the lyrics its files carry, if any.',
                        { format: removing.toUpperCase() },
                    )}
                    action={t('Remove the sheet')}
                    danger
                    run={async () => {
                        try {
                            await deleteTrackLyrics(id, removing);
                            sheets.reload();
                        } catch (e) {
                            notifyError(e);
                        }
                    }}
                    cancel={() => setRemoving(null)}
                />
            )}
            <label class="adm-c-inline">
                <span>{t('Upload a sheet (.lrc, .txt or .ttml)')}</span>
                <input
                    ref={input}
                    type="file"
                    accept=".lrc,.txt,.ttml"
                    onChange={(e) => {
                        const file = (e.target as HTMLInputElement).files?.[0];
                        if (file)
                            void upload(file).finally(
                                () => input.current && (input.current.value = ''),
                            );
                    }}
                />
            </label>
            <FormProblem text={error} />
        </section>
    );
}

function prefersReducedMotion(): boolean {
    return (
        typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches
    );
}

function CanvasPlace({ id }: { id: string }) {
    // A ticket answers where the canvas plays from, or 404 when the track has none.
    const canvas = useLoad(
        (signal) =>
            canvasTicket(id, signal).then(
                (ticket) => ticketAddress(ticket.url),
                (e: { status?: number }) => {
                    if (e?.status === 404) return null;
                    throw e;
                },
            ),
        [id],
    );
    const [removing, setRemoving] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const place = async (file: File) => {
        setError(null);
        try {
            await putCanvas(id, file);
            notify(t('The canvas was placed.'));
            forgetCanvas(id);
            canvas.reload();
        } catch (e) {
            setError(errorMessage(e));
        }
    };
    return (
        <section class="adm-c-block" aria-labelledby="adm-c-canvas-title">
            <h2 id="adm-c-canvas-title">{t('Canvas')}</h2>
            <p class="hint">
                {t(
                    'A short silent loop (MP4 or WebM) shown behind the player while this track plays.',
                )}
            </p>
            {canvas.error !== undefined ? (
                <ErrorNote error={canvas.error} retry={canvas.reload} />
            ) : canvas.loading && canvas.data === undefined ? (
                <Loading />
            ) : canvas.data ? (
                <div class="adm-c-canvas">
                    {!prefersReducedMotion() && (
                        <video
                            src={canvas.data}
                            muted
                            loop
                            autoplay
                            playsInline
                            aria-label={t('The canvas')}
                        />
                    )}
                    <button type="button" class="button subtle" onClick={() => setRemoving(true)}>
                        {t('Remove the canvas')}
                    </button>
                </div>
            ) : (
                <p class="hint">{t('This track has no canvas.')}</p>
            )}
            {removing && (
                <ConfirmBar
                    says={t('Remove this track’s canvas? The player shows the cover alone again.')}
                    action={t('Remove the canvas')}
                    danger
                    run={async () => {
                        try {
                            await deleteCanvas(id);
                            forgetCanvas(id);
                            canvas.reload();
                        } catch (e) {
                            notifyError(e);
                        }
                    }}
                    cancel={() => setRemoving(false)}
                />
            )}
            <label class="adm-c-inline">
                <span>{canvas.data ? t('Replace the canvas') : t('Place a canvas')}</span>
                <input
                    type="file"
                    accept="video/mp4,video/webm"
                    onChange={(e) => {
                        const file = (e.target as HTMLInputElement).files?.[0];
                        if (file) void place(file);
                    }}
                />
            </label>
            <FormProblem text={error} />
        </section>
    );
}

export function ClipPlayer({
    id,
    clip,
}: {
    id: string;
    clip: { format: string; byte_size: number };
}) {
    const [src, setSrc] = useState<string | null>(null);
    const [error, setError] = useState<unknown>(undefined);
    const open = async () => {
        setError(undefined);
        try {
            const ticket = await clipTicket(id);
            const address = ticketAddress(ticket.url);
            if (!address)
                throw new Error(t('The server answered an address this page does not play.'));
            // One sound at a time: the music pauses while its video plays.
            if (currentSong.value) pause();
            setSrc(address);
        } catch (e) {
            setError(e);
        }
    };
    return (
        <section class="adm-c-block" aria-labelledby="adm-c-clip-title">
            <h2 id="adm-c-clip-title">{t('Music video')}</h2>
            {src ? (
                <video
                    class="adm-c-clip"
                    src={src}
                    controls
                    autoplay
                    playsInline
                    aria-label={t('Music video')}
                />
            ) : (
                <button type="button" class="button" onClick={() => void open()}>
                    {t('Play the music video ({format}, {size})', {
                        format: clip.format.toUpperCase(),
                        size: bytes(clip.byte_size),
                    })}
                </button>
            )}
            {error !== undefined && <ErrorNote error={error} retry={() => void open()} />}
        </section>
    );
}
