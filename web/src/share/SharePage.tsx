// The public share page, for anyone holding the link and no account: the share's description
// and tracks, played through the share's own media routes. Asking the same address for JSON is
// what counts the visit, so it is asked once per page load.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, api, url } from '../api';
import { Artwork } from '../components/Artwork';
import { PlayIcon } from '../components/icons';
import { ErrorNote, Loading, Notices, useTitle } from '../components/ui';
import { duration, longDuration, plural } from '../format';
import { currentSong, PlayerBar, playSongs } from '../player';
import type { SharePagePayload, ShareTrack } from '../types';

type State = { kind: 'loading' } | { kind: 'missing' } | { kind: 'failed'; error: unknown } | { kind: 'ready'; share: SharePagePayload };

export function SharePage({ token }: { token: string }) {
  const [state, setState] = useState<State>({ kind: 'loading' });
  const [attempt, setAttempt] = useState(0);
  useTitle(state.kind === 'ready' ? (state.share.description ?? 'Shared music') : state.kind === 'missing' ? 'Share not found' : 'Shared music');

  useEffect(() => {
    const controller = new AbortController();
    api<SharePagePayload>('/share/' + encodeURIComponent(token), { auth: false, signal: controller.signal }).then(
      (share) => setState({ kind: 'ready', share }),
      (error) => {
        if (controller.signal.aborted) return;
        if (error instanceof ApiError && error.status === 404) setState({ kind: 'missing' });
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
            <h1 id="missing-title">Share not found</h1>
            <p>This link does not lead to anything that can be played: it may have expired, reached its number of visits, or been removed by the person who shared it.</p>
            <p>Ask them for a new link.</p>
          </section>
        )}
        {state.kind === 'failed' && (
          <section class="card center-card" aria-labelledby="failed-title">
            <h1 id="failed-title">The share could not be opened</h1>
            <ErrorNote error={state.error} retry={() => setAttempt((n) => n + 1)} />
          </section>
        )}
        {state.kind === 'ready' && <ShareView token={token} share={state.share} />}
      </main>
      {state.kind === 'ready' && (
        <footer class="player-slot" aria-label="Player">
          <PlayerBar />
        </footer>
      )}
      <Notices />
    </div>
  );
}

function ShareView({ token, share }: { token: string; share: SharePagePayload }) {
  const tracks = share.tracks;
  const total = tracks.reduce((sum, t) => sum + t.duration_ms, 0);
  const play = (index: number) => playSongs(tracks, index, { source: { kind: 'share', token } });
  const first: ShareTrack | undefined = tracks.find((t) => t.coverUrl);
  return (
    <article class="page" aria-labelledby="share-title">
      <header class="hero">
        <Artwork artwork={null} publicSrc={first?.coverUrl} size={200} class="hero-cover" alt={first ? 'Cover' : ''} />
        <div class="hero-text">
          <p class="kicker">Shared with you</p>
          <h1 id="share-title">{share.description ?? (tracks.length === 1 ? tracks[0]!.title : 'Shared music')}</h1>
          <p class="hero-sub">
            {plural(tracks.length, 'track')} · {longDuration(total)}
            {share.expiresAt ? ` · available until ${new Date(share.expiresAt).toLocaleDateString()}` : ''}
          </p>
          <div class="actions">
            <button type="button" class="button primary" disabled={tracks.length === 0} onClick={() => play(0)}>
              <PlayIcon /> <span>Play all</span>
            </button>
          </div>
        </div>
      </header>
      {tracks.length === 0 ? (
        <p class="empty">None of the shared tracks can be played any more.</p>
      ) : (
        <div class="song-list" role="list" aria-label="Shared tracks">
          {tracks.map((t, i) => {
            const playing = currentSong.value?.id === t.id;
            return (
              <div key={t.id + ':' + i} class={'song-row share-row' + (playing ? ' playing' : '')} role="listitem">
                <Artwork artwork={null} publicSrc={t.coverUrl} size={44} class="row-cover" />
                <span class="song-main">
                  <button type="button" class="song-title link-button" aria-label={`Play ${t.title}`} onClick={() => play(i)}>
                    {t.title}
                  </button>
                  <span class="song-sub">
                    {t.artist ?? 'Unknown artist'}
                    {t.album ? ` · ${t.album}` : ''}
                  </span>
                </span>
                <span class="song-duration">{duration(t.duration_ms)}</span>
              </div>
            );
          })}
        </div>
      )}
    </article>
  );
}
