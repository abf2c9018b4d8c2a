// A library's quality: the count of files per verdict and how far the analysis has got, the files
// worst first (filtered by verdict and codec), one file's verdict with the figures it rests on and
// its spectrogram, and, for owners and managers, a fresh analysis of the whole library.
import { useEffect, useState } from 'preact/hooks';
import { query } from '../../api';
import { getTrack } from '../../api/catalog';
import {
    qualitySummary,
    qualityTracks,
    requestQualityAnalysis,
    trackQuality,
    trackSpectrogram,
} from '../../api/content';
import { MoreTrigger, usePaged } from '../../components/paged';
import {
    Async,
    Empty,
    ErrorNote,
    Loading,
    notify,
    notifyError,
    useLoad,
    useTitle,
} from '../../components/ui';
import { duration } from '../../format';
import { t } from '../../i18n';
import { href, navigate, route } from '../../router';
import type { LibraryAccess, Song } from '../../types';
import type { Schema } from '../../api/schema';
import { manages } from './access';
import { repairWebpSize } from './webp';
import { ConfirmBar, LibraryChooser, pickLibrary, useLibraries, when } from './common';

export const verdicts = [
    'lossy_source',
    'upsampled',
    'padded',
    'unreadable',
    'silent',
    'pending',
    'consistent',
    'lossy',
    'not_measured',
] as const;

function verdictWords(code: string): string | undefined {
    switch (code) {
        case 'lossy_source':
            return t('Made from a lossy source');
        case 'upsampled':
            return t('Upsampled');
        case 'padded':
            return t('Padded bit depth');
        case 'unreadable':
            return t('Unreadable');
        case 'silent':
            return t('Silent');
        case 'pending':
            return t('Waiting for analysis');
        case 'consistent':
            return t('Consistent');
        case 'lossy':
            return t('Lossy file');
        case 'not_measured':
            return t('Not measured');
        default:
            return undefined;
    }
}

function stateWords(code: string): string | undefined {
    switch (code) {
        case 'off':
            return t('The analysis is switched off on this server.');
        case 'idle':
            return t('The analysis is idle: every file it can measure is measured.');
        case 'queued':
            return t('The analysis is queued.');
        case 'waiting_for_scan':
            return t('The analysis waits for the scan to finish.');
        case 'running':
            return t('The analysis is running.');
        default:
            return undefined;
    }
}

export function verdictLabel(verdict: string): string {
    return verdictWords(verdict) ?? verdict;
}

type TrackQuality = Schema<'TrackQuality'>;

type QualitySong = Song & { quality: TrackQuality };

export function QualityPage({ libraryId }: { libraryId?: string }) {
    useTitle(t('Quality'));
    const libraries = useLibraries();
    return (
        <section class="page adm-c" aria-labelledby="adm-c-quality-title">
            <div class="page-head">
                <h1 id="adm-c-quality-title">{t('Quality')}</h1>
            </div>
            <Async loaded={libraries}>
                {(list) => {
                    const library = pickLibrary(list, libraryId);
                    if (!library) return <Empty>{t('You are not a member of any library.')}</Empty>;
                    return (
                        <>
                            <LibraryChooser
                                libraries={list}
                                current={library}
                                onChange={(id) => navigate(href('content', 'quality', id))}
                            />
                            <QualityOf library={library} />
                        </>
                    );
                }}
            </Async>
        </section>
    );
}

function QualityOf({ library }: { library: LibraryAccess }) {
    const summary = useLoad((signal) => qualitySummary(library.id, signal), [library.id]);
    const [asking, setAsking] = useState(false);
    const verdict = route.value.query.get('verdict') ?? '';
    const codec = route.value.query.get('codec') ?? '';
    const [codecText, setCodecText] = useState(codec);
    const filter = (next: { verdict?: string; codec?: string }) =>
        navigate(
            href('content', 'quality', library.id) +
                query({ verdict: next.verdict ?? verdict, codec: next.codec ?? codec }),
            true,
        );
    const tracks = usePaged<QualitySong>(
        (offset, limit, signal) =>
            qualityTracks(library.id, { verdict, codec, offset, limit }, signal),
        [library.id, verdict, codec],
    );
    return (
        <>
            <Async loaded={summary}>
                {(s) => (
                    <div class="adm-c-block" aria-label={t('Summary')}>
                        <p>
                            {s.enabled
                                ? (stateWords(s.analysis.state) ?? s.analysis.state)
                                : t('This server does not measure its files.')}
                        </p>
                        <p class="hint">
                            {t('{measured} of {lossless} lossless files measured.', {
                                measured: s.measured,
                                lossless: s.lossless,
                            })}
                            {s.analysis.in_flight > 0 &&
                                ' ' + t('{n} being decoded now.', { n: s.analysis.in_flight })}
                            {s.analysis.last_measured_at
                                ? ' ' +
                                  t('Last measured {date}.', {
                                      date: when(s.analysis.last_measured_at),
                                  })
                                : ''}
                        </p>
                        <table class="adm-c-table" aria-label={t('Files per verdict')}>
                            <thead>
                                <tr>
                                    <th scope="col">{t('Verdict')}</th>
                                    <th scope="col">{t('Files')}</th>
                                </tr>
                            </thead>
                            <tbody>
                                {s.verdicts.map((v) => (
                                    <tr key={v.verdict}>
                                        <th scope="row">
                                            <button
                                                type="button"
                                                class="link-button"
                                                aria-pressed={verdict === v.verdict}
                                                onClick={() =>
                                                    filter({
                                                        verdict:
                                                            verdict === v.verdict ? '' : v.verdict,
                                                    })
                                                }
                                            >
                                                {verdictLabel(v.verdict)}
                                            </button>
                                        </th>
                                        <td>{v.count}</td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                        {manages(library) && s.enabled && (
                            <button type="button" class="button" onClick={() => setAsking(true)}>
                                {t('Analyse the library again')}
                            </button>
                        )}
                    </div>
                )}
            </Async>
            {asking && (
                <ConfirmBar
                    says={t(
                        'Analyse every file of {name} again? Its measurements are deleted now and each file is decoded again, which takes a while on a large library.',
                        { name: library.name },
                    )}
                    action={t('Analyse again')}
                    run={async () => {
                        try {
                            await requestQualityAnalysis(library.id);
                            notify(t('The analysis was requested.'));
                            summary.reload();
                        } catch (e) {
                            notifyError(e);
                        }
                    }}
                    cancel={() => setAsking(false)}
                />
            )}
            <form
                class="controls adm-c-filters"
                aria-label={t('Filters')}
                onSubmit={(e) => {
                    e.preventDefault();
                    filter({ codec: codecText.trim() });
                }}
            >
                <label>
                    <span>{t('Verdict')}</span>
                    <select
                        value={verdict}
                        onChange={(e) => filter({ verdict: (e.target as HTMLSelectElement).value })}
                    >
                        <option value="">{t('Every verdict')}</option>
                        {verdicts.map((v) => (
                            <option key={v} value={v}>
                                {verdictLabel(v)}
                            </option>
                        ))}
                    </select>
                </label>
                <label>
                    <span>{t('Codec')}</span>
                    <input
                        type="text"
                        value={codecText}
                        placeholder="flac"
                        onInput={(e) => setCodecText((e.target as HTMLInputElement).value)}
                    />
                </label>
                <button type="submit" class="button">
                    {t('Filter')}
                </button>
            </form>
            <h2>{t('Worst first')}</h2>
            {tracks.items.length === 0 && tracks.done ? (
                <Empty>{t('No file matches these filters.')}</Empty>
            ) : (
                <table class="adm-c-table" aria-label={t('Files, worst first')}>
                    <thead>
                        <tr>
                            <th scope="col">{t('Track')}</th>
                            <th scope="col">{t('Codec')}</th>
                            <th scope="col">{t('Verdict')}</th>
                        </tr>
                    </thead>
                    <tbody>
                        {tracks.items.map((s) => (
                            <tr key={s.id}>
                                <td>
                                    <a href={href('content', 'quality-track', s.id)}>{s.title}</a>
                                    <span class="hint"> · {s.artist ?? ''}</span>
                                </td>
                                <td>{s.codec ?? s.suffix}</td>
                                <td>{verdictLabel(s.quality.verdict)}</td>
                            </tr>
                        ))}
                    </tbody>
                </table>
            )}
            {tracks.error !== undefined ? (
                <ErrorNote error={tracks.error} retry={tracks.more} />
            ) : (
                <MoreTrigger paged={tracks} />
            )}
        </>
    );
}

function hz(value: number | null | undefined): string {
    if (value === null || value === undefined) return '—';
    return value >= 1000
        ? t('{n} kHz', { n: (value / 1000).toFixed(1) })
        : t('{n} Hz', { n: Math.round(value) });
}

export function QualityTrackPage({ id }: { id: string }) {
    const track = useLoad((signal) => getTrack(id, signal), [id]);
    const verdict = useLoad((signal) => trackQuality(id, signal), [id]);
    useTitle(track.data?.title);
    return (
        <section class="page adm-c" aria-labelledby="adm-c-qt-title">
            <div class="page-head">
                <h1 id="adm-c-qt-title">
                    {track.data
                        ? t('Quality of {title}', { title: track.data.title })
                        : t('Quality')}
                </h1>
            </div>
            {track.data && (
                <p>
                    <a href={href('content', 'track', id)}>{t('The track’s details')}</a>
                    {' · '}
                    <a href={href('content', 'quality', track.data.library_id)}>
                        {t('The library’s quality')}
                    </a>
                </p>
            )}
            <Async loaded={verdict}>
                {(q) => (
                    <>
                        <dl class="adm-c-facts" aria-label={t('Verdict')}>
                            <dt>{t('Verdict')}</dt>
                            <dd class="adm-c-verdict">{verdictLabel(q.verdict)}</dd>
                            <dt>{t('Highest frequency the file could hold')}</dt>
                            <dd>{hz(q.nyquist_hz)}</dd>
                            <dt>{t('Where the spectrum stops')}</dt>
                            <dd>{hz(q.cutoff_hz)}</dd>
                            <dt>{t('Fall at the cut-off')}</dt>
                            <dd>
                                {q.wall_db === null || q.wall_db === undefined
                                    ? '—'
                                    : t('{n} dB', { n: q.wall_db.toFixed(1) })}
                            </dd>
                            <dt>{t('Bits in use')}</dt>
                            <dd>{q.effective_bits ?? '—'}</dd>
                            <dt>{t('Measured')}</dt>
                            <dd>{q.analyzed_at ? when(q.analyzed_at) : t('Not yet')}</dd>
                        </dl>
                        {q.spectrum && q.spectrum.length > 1 && (
                            <Spectrum bands={q.spectrum} nyquist={q.nyquist_hz ?? null} />
                        )}
                    </>
                )}
            </Async>
            <Spectrogram
                id={id}
                nyquist={track.data?.sample_rate ? track.data.sample_rate / 2 : null}
                durationMs={track.data?.duration_ms ?? null}
            />
        </section>
    );
}

/** The averaged spectrum the verdict was judged on: level (down to 120 dB under the loudest band) by frequency. */
function Spectrum({ bands, nyquist }: { bands: number[]; nyquist: number | null }) {
    const floor = 120;
    const points = bands
        .map((db, i) => {
            const x = (i / (bands.length - 1)) * 256;
            const y = (Math.min(floor, Math.max(0, -db)) / floor) * 100;
            return `${x.toFixed(1)},${y.toFixed(1)}`;
        })
        .join(' ');
    return (
        <section class="adm-c-block" aria-labelledby="adm-c-spectrum-title">
            <h2 id="adm-c-spectrum-title">{t('Averaged spectrum')}</h2>
            <svg
                class="adm-c-spectrum"
                viewBox="0 0 256 100"
                preserveAspectRatio="none"
                role="img"
                aria-label={t('Level by frequency, from 0 Hz to {top}', { top: hz(nyquist) })}
            >
                <polyline
                    points={points}
                    fill="none"
                    stroke="currentColor"
                    stroke-width="1"
                    vector-effect="non-scaling-stroke"
                />
            </svg>
            <p class="hint">
                {t(
                    'From 0 Hz on the left to {top} on the right; the top is the loudest band, the bottom 120 dB under it.',
                    { top: hz(nyquist) },
                )}
            </p>
        </section>
    );
}

/** Ticks from 0 to `top` in `steps` equal parts, first to last. */
function ticks(top: number, steps: number): number[] {
    return Array.from({ length: steps + 1 }, (_, i) => (top * i) / steps);
}

/** The picture's axes: the server draws the whole file from its start on the left to its end
 *  on the right, and the frequencies from 0 Hz at the bottom to half the sample rate at the top
 *  on a linear scale, with no legend of its own. */
function SpectrogramFigure({
    src,
    nyquist,
    durationMs,
}: {
    src: string;
    nyquist: number | null;
    durationMs: number | null;
}) {
    return (
        <figure class="adm-c-specfig">
            {nyquist !== null && (
                <ol class="adm-c-axis adm-c-axis-freq" aria-label={t('Frequency')}>
                    {ticks(nyquist, 4)
                        .reverse()
                        .map((f) => (
                            <li key={f}>{hz(f)}</li>
                        ))}
                </ol>
            )}
            <img class="adm-c-spectrogram" src={src} alt={t('The spectrogram of the track')} />
            {durationMs !== null && (
                <ol class="adm-c-axis adm-c-axis-time" aria-label={t('Time')}>
                    {ticks(durationMs, 4).map((ms) => (
                        <li key={ms}>{duration(ms)}</li>
                    ))}
                </ol>
            )}
        </figure>
    );
}

/** The spectrogram is drawn on demand behind the bearer, so it comes as a blob. */
function Spectrogram({
    id,
    nyquist,
    durationMs,
}: {
    id: string;
    nyquist: number | null;
    durationMs: number | null;
}) {
    const [attempt, setAttempt] = useState(0);
    const [state, setState] = useState<{ src?: string; error?: unknown; busy?: boolean }>({});
    useEffect(() => {
        const controller = new AbortController();
        let made: string | undefined;
        trackSpectrogram(id, controller.signal).then(
            async (response) => {
                const type = response.headers.get('content-type') ?? 'image/webp';
                const bytes = repairWebpSize(new Uint8Array(await response.arrayBuffer()));
                made = URL.createObjectURL(new Blob([bytes], { type }));
                if (controller.signal.aborted) URL.revokeObjectURL(made);
                else setState({ src: made });
            },
            (error: { status?: number }) => {
                if (controller.signal.aborted) return;
                setState(error?.status === 429 ? { busy: true } : { error });
            },
        );
        return () => {
            controller.abort();
            if (made) URL.revokeObjectURL(made);
        };
    }, [id, attempt]);
    return (
        <section class="adm-c-block" aria-labelledby="adm-c-spec-title">
            <h2 id="adm-c-spec-title">{t('Spectrogram')}</h2>
            {state.src ? (
                <SpectrogramFigure src={state.src} nyquist={nyquist} durationMs={durationMs} />
            ) : state.busy ? (
                <div>
                    <p class="hint">
                        {t(
                            'The server is drawing as many spectrograms as it may; try again in a moment.',
                        )}
                    </p>
                    <button type="button" class="button" onClick={() => setAttempt((n) => n + 1)}>
                        {t('Try again')}
                    </button>
                </div>
            ) : state.error !== undefined ? (
                <ErrorNote error={state.error} retry={() => setAttempt((n) => n + 1)} />
            ) : (
                <Loading label={t('Drawing the spectrogram')} />
            )}
        </section>
    );
}
