// Listening statistics (loaded on first use, with the charts): for a chosen period the totals,
// the timeline as a bar chart, and the top tracks, albums, artists and genres.
import { useState } from 'preact/hooks';
import { listeningStats } from '../api/discovery';
import { BarChart, RankBars } from '../charts/BarChart';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { longDuration } from '../format';
import { href } from '../router';
import { dateTime } from './listening';
import { date as formatDate, number, t } from '../i18n';

const periods = [
    { value: '7d', label: () => t('Last 7 days') },
    { value: '30d', label: () => t('Last 30 days') },
    { value: '365d', label: () => t('Last year') },
    { value: 'all', label: () => t('All time') },
];

/** A bucket label ("2026-12-19", "2026-12") in short words for the axis, and long ones for the table. */
function bucketWords(label: string): { short: string; long: string } {
    const [y, m, d] = label.split('-').map(Number);
    if (!y || !m) return { short: label, long: label };
    const date = new Date(y, m - 1, d ?? 1);
    if (d) {
        return {
            short: formatDate(date, { day: 'numeric', month: 'short' }),
            long: formatDate(date, { dateStyle: 'long' }),
        };
    }
    return {
        short: formatDate(date, { month: 'short', year: 'numeric' }),
        long: formatDate(date, { month: 'long', year: 'numeric' }),
    };
}

export function StatsPage() {
    useTitle(t('Listening statistics'));
    const [period, setPeriod] = useState('30d');
    const loaded = useLoad(
        (signal) =>
            listeningStats(
                { period, utc_offset_minutes: -new Date().getTimezoneOffset(), limit: 10 },
                signal,
            ),
        [period],
    );
    return (
        <section class="page" aria-labelledby="stats-title">
            <div class="page-head">
                <h1 id="stats-title">{t('Listening statistics')}</h1>
                <div class="actions">
                    <label class="field inline">
                        <span>{t('Period')}</span>
                        <select
                            value={period}
                            onChange={(e) => setPeriod((e.target as HTMLSelectElement).value)}
                        >
                            {periods.map((p) => (
                                <option key={p.value} value={p.value}>
                                    {p.label()}
                                </option>
                            ))}
                        </select>
                    </label>
                </div>
            </div>
            <Async loaded={loaded}>
                {(stats) =>
                    stats.totals.plays === 0 ? (
                        <Empty>{t('No listens in this period yet.')}</Empty>
                    ) : (
                        <>
                            <dl class="stat-totals">
                                <div>
                                    <dt>{t('Plays')}</dt>
                                    <dd>{number(stats.totals.plays)}</dd>
                                </div>
                                <div>
                                    <dt>{t('Listening time')}</dt>
                                    <dd>{longDuration(stats.totals.listening_ms)}</dd>
                                </div>
                                <div>
                                    <dt>{t('Tracks')}</dt>
                                    <dd>{number(stats.totals.tracks)}</dd>
                                </div>
                                <div>
                                    <dt>{t('Albums')}</dt>
                                    <dd>{number(stats.totals.albums)}</dd>
                                </div>
                                <div>
                                    <dt>{t('Artists')}</dt>
                                    <dd>{number(stats.totals.artists)}</dd>
                                </div>
                            </dl>
                            {stats.timeline.length > 0 && (
                                <BarChart
                                    caption={
                                        stats.bucket === 'month'
                                            ? t('Plays per month')
                                            : t('Plays per day')
                                    }
                                    valueName={t('Plays')}
                                    bars={stats.timeline.map((b) => {
                                        const words = bucketWords(b.label);
                                        return {
                                            label: words.short,
                                            title: words.long,
                                            value: b.plays,
                                        };
                                    })}
                                />
                            )}
                            {stats.last_play && (
                                <p class="hint">
                                    {t('Last played: {title}, {when}', {
                                        title: stats.last_play.song.title,
                                        when: dateTime(stats.last_play.played_at),
                                    })}
                                    {stats.first_play
                                        ? ` · ${t('first in this period: {title}, {when}', { title: stats.first_play.song.title, when: dateTime(stats.first_play.played_at) })}`
                                        : ''}
                                </p>
                            )}
                            <div class="stat-columns">
                                <div>
                                    <h2>{t('Top tracks')}</h2>
                                    <RankBars
                                        label={t('Top tracks')}
                                        items={stats.top_tracks.map((track) => ({
                                            key: track.song.id,
                                            name: (
                                                <>
                                                    {track.song.title}
                                                    <span class="hint">
                                                        {' '}
                                                        · {track.song.artist ?? ''}
                                                    </span>
                                                </>
                                            ),
                                            value: track.plays,
                                        }))}
                                    />
                                </div>
                                <div>
                                    <h2>{t('Top albums')}</h2>
                                    <RankBars
                                        label={t('Top albums')}
                                        items={stats.top_albums.map((a) => ({
                                            key: a.album.id,
                                            name: (
                                                <>
                                                    <a href={href('album', a.album.id)}>
                                                        {a.album.title}
                                                    </a>
                                                    {a.album.artist && (
                                                        <span class="hint">
                                                            {' '}
                                                            · {a.album.artist}
                                                        </span>
                                                    )}
                                                </>
                                            ),
                                            value: a.plays,
                                        }))}
                                    />
                                </div>
                                <div>
                                    <h2>{t('Top artists')}</h2>
                                    <RankBars
                                        label={t('Top artists')}
                                        items={stats.top_artists.map((a) => ({
                                            key: a.artist.id,
                                            name: (
                                                <a href={href('artist', a.artist.id)}>
                                                    {a.artist.name}
                                                </a>
                                            ),
                                            value: a.plays,
                                        }))}
                                    />
                                </div>
                                <div>
                                    <h2>{t('Top genres')}</h2>
                                    <RankBars
                                        label={t('Top genres')}
                                        items={stats.top_genres.map((g) => ({
                                            key: g.name,
                                            name: <a href={href('genre', g.name)}>{g.name}</a>,
                                            value: g.plays,
                                        }))}
                                    />
                                </div>
                            </div>
                        </>
                    )
                }
            </Async>
        </section>
    );
}
