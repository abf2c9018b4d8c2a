// The public share page, for anyone holding the link and no account: the share's description
// and tracks, played through the share's own media routes. Asking the same address for JSON is
// what counts the visit, so it is asked once per page load.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, url } from '../api';
import { sharePage } from '../api/shares';
import { Artwork } from '../components/Artwork';
import { PlayIcon } from '../components/icons';
import { ErrorNote, Loading, Notices, useTitle } from '../components/ui';
import { duration, longDuration } from '../format';
import { date, t, tn } from '../i18n';
import { currentSong, PlayerBar, playSongs } from '../player';
import type { SharePagePayload, ShareTrack } from '../types';

type State =
    | { kind: 'loading' }
    | { kind: 'missing' }
    | { kind: 'failed'; error: unknown }
    | { kind: 'ready'; share: SharePagePayload };

export function SharePage({ token }: { token: string }) {
    // A link that names no share (cut short or run on) has nothing to ask for.
    const [state, setState] = useState<State>({ kind: token ? 'loading' : 'missing' });
    const [attempt, setAttempt] = useState(0);
    useTitle(
        state.kind === 'ready'
            ? (state.share.description ?? t('Shared music'))
            : state.kind === 'missing'
              ? t('Share not found')
              : t('Shared music'),
    );

    useEffect(() => {
        if (!token) return;
        const controller = new AbortController();
        sharePage(token, controller.signal).then(
            (share) => setState({ kind: 'ready', share }),
            (error) => {
                if (controller.signal.aborted) return;
                if (error instanceof ApiError && error.status === 404)
                    setState({ kind: 'missing' });
                else setState({ kind: 'failed', error });
            },
        );
        return () => controller.abort();
    }, [token, attempt]);

    return (
        <div class="share-shell">
            <header class="topbar">
                <a class="brand" href={url('/')} aria-label="Tarnwick">
                    <span class="brand-mark" aria-hidden="true" />
                    <span class="brand-name">Tarnwick</span>
                </a>
            </header>
            <main id="main" class="view share-view">
                {state.kind === 'loading' && <Loading />}
                {state.kind === 'missing' && (
                    <section class="card center-card" aria-labelledby="missing-title">
                        <h1 id="missing-title">{t('Share not found')}</h1>
                        <p>
                            {t(
                                'This link does not lead to anything that can be played: it may have expired, reached its number of visits, or been removed by the person who shared it.',
                            )}
                        </p>
                        <p>{t('Ask them for a new link.')}</p>
                    </section>
                )}
                {state.kind === 'failed' && (
                    <section class="card center-card" aria-labelledby="failed-title">
                        <h1 id="failed-title">{t('The share could not be opened')}</h1>
                        <ErrorNote error={state.error} retry={() => setAttempt((n) => n + 1)} />
                    </section>
                )}
                {state.kind === 'ready' && <ShareView token={token} share={state.share} />}
            </main>
            {state.kind === 'ready' && (
                <footer class="player-slot" aria-label={t('Player')}>
                    <PlayerBar />
                </footer>
            )}
            <Notices />
        </div>
    );
}

function ShareView({ token, share }: { token: string; share: SharePagePayload }) {
    const tracks = share.tracks;
    const total = tracks.reduce((sum, track) => sum + track.duration_ms, 0);
    const play = (index: number) => playSongs(tracks, index, { source: { kind: 'share', token } });
    const first: ShareTrack | undefined = tracks.find((track) => track.coverUrl);
    return (
        <article class="page" aria-labelledby="share-title">
            <header class="hero">
                <Artwork
                    artwork={null}
                    publicSrc={first?.coverUrl}
                    size={200}
                    class="hero-cover"
                    alt={first ? t('Cover') : ''}
                />
                <div class="hero-text">
                    <p class="kicker">{t('Shared with you')}</p>
                    <h1 id="share-title">
                        {share.description ??
                            (tracks.length === 1 ? tracks[0]!.title : t('Shared music'))}
                    </h1>
                    <p class="hero-sub">
                        {tn('{count} track', '{count} tracks', tracks.length)} ·{' '}
                        {longDuration(total)}
                        {share.expiresAt
                            ? ` · ${t('available until {date}', { date: date(share.expiresAt) })}`
                            : ''}
                    </p>
                    <div class="actions">
                        <button
                            type="button"
                            class="button primary"
                            disabled={tracks.length === 0}
                            onClick={() => play(0)}
                        >
                            <PlayIcon /> <span>{t('Play all')}</span>
                        </button>
                    </div>
                </div>
            </header>
            {tracks.length === 0 ? (
                <p class="empty">{t('None of the shared tracks can be played any more.')}</p>
            ) : (
                <div class="song-list" role="list" aria-label={t('Shared tracks')}>
                    {tracks.map((track, i) => {
                        const playing = currentSong.value?.id === track.id;
                        return (
                            <div
                                key={track.id + ':' + i}
                                class={'song-row share-row' + (playing ? ' playing' : '')}
                                role="listitem"
                            >
                                <Artwork
                                    artwork={null}
                                    publicSrc={track.coverUrl}
                                    size={44}
                                    class="row-cover"
                                />
                                <span class="song-main">
                                    <button
                                        type="button"
                                        class="song-title link-button"
                                        aria-label={t('Play {title}', { title: track.title })}
                                        onClick={() => play(i)}
                                    >
                                        {track.title}
                                    </button>
                                    <span class="song-sub">
                                        {track.artist ?? t('Unknown artist')}
                                        {track.album ? ` · ${track.album}` : ''}
                                    </span>
                                </span>
                                <span class="song-duration">{duration(track.duration_ms)}</span>
                            </div>
                        );
                    })}
                </div>
            )}
        </article>
    );
}
