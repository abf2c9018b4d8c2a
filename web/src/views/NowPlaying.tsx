// What the other accounts this person may see are playing, looked at again every few seconds.
import { useEffect } from 'preact/hooks';
import { api } from '../api';
import { Artwork } from '../components/Artwork';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { artistLine } from '../format';
import { playSongs } from '../player';
import { href } from '../router';
import type { NowPlayingEntry } from '../types';
import './Podcasts.css';

function since(startedAt: number): string {
  const minutes = Math.max(0, Math.round((Date.now() - startedAt) / 60000));
  if (minutes < 1) return 'just now';
  if (minutes < 60) return minutes === 1 ? 'a minute ago' : `${minutes} minutes ago`;
  return new Date(startedAt).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

export function NowPlayingPage() {
  useTitle('Now playing');
  const entries = useLoad((signal) => api<NowPlayingEntry[]>('/api/v2/now-playing', { signal }), []);
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') entries.reload();
    }, 10_000);
    return () => clearInterval(timer);
  }, []);
  return (
    <section class="page" aria-labelledby="now-title">
      <div class="page-head">
        <h1 id="now-title">Now playing</h1>
      </div>
      <Async loaded={entries}>
        {(list) =>
          list.length === 0 ? (
            <Empty>Nobody is playing anything right now.</Empty>
          ) : (
            <ul class="now-list" aria-label="Playing now">
              {list.map((n) => (
                <li key={n.username + n.started_at} class="now-item">
                  <Artwork artwork={n.song.artwork_hash} size={56} alt="" />
                  <span class="now-text">
                    <span class="now-who">{n.username}</span>
                    <span>
                      <button type="button" class="link-button" aria-label={`Play ${n.song.title}`} onClick={() => playSongs([n.song])}>
                        {n.song.title}
                      </button>
                      {' · '}
                      {n.song.artist_id ? <a href={href('artist', n.song.artist_id)}>{artistLine(n.song)}</a> : artistLine(n.song)}
                    </span>
                    <span class="hint">Started {since(n.started_at)}</span>
                  </span>
                </li>
              ))}
            </ul>
          )
        }
      </Async>
    </section>
  );
}
