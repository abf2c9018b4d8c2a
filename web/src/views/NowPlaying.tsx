// What the other accounts this person may see are playing, looked at again every few seconds.
import { useEffect } from 'preact/hooks';
import { nowPlaying } from '../api/user-data';
import { Artwork } from '../components/Artwork';
import { Async, Empty, useLoad, useTitle } from '../components/ui';
import { artistLine } from '../format';
import { playSongs } from '../player';
import { href } from '../router';
import './Podcasts.css';
import { date, language, t } from '../i18n';
import { shortenedMs } from '../test-knobs';

/** "Started just now", "Started 5 minutes ago", "Started at 14:05". */
function started(startedAt: number): string {
    const minutes = Math.max(0, Math.round((Date.now() - startedAt) / 60000));
    if (minutes < 1) return t('Started just now');
    if (minutes < 60) {
        const ago = new Intl.RelativeTimeFormat(language.value, { numeric: 'auto' }).format(
            -minutes,
            'minute',
        );
        return t('Started {when}', { when: ago });
    }
    return t('Started at {time}', {
        time: date(startedAt, { hour: '2-digit', minute: '2-digit' }),
    });
}

export function NowPlayingPage() {
    useTitle(t('Now playing'));
    const entries = useLoad((signal) => nowPlaying(signal), []);
    useEffect(() => {
        const timer = setInterval(
            () => {
                if (document.visibilityState === 'visible') entries.reload();
            },
            shortenedMs('nowPlayingPoll', 10_000),
        );
        return () => clearInterval(timer);
    }, []);
    return (
        <section class="page" aria-labelledby="now-title">
            <div class="page-head">
                <h1 id="now-title">{t('Now playing')}</h1>
            </div>
            <Async loaded={entries}>
                {(list) =>
                    list.length === 0 ? (
                        <Empty>{t('Nobody is playing anything right now.')}</Empty>
                    ) : (
                        <ul class="now-list" aria-label={t('Playing now')}>
                            {list.map((n) => (
                                <li key={n.username + n.started_at} class="now-item">
                                    <Artwork artwork={n.song.artwork_hash} size={56} alt="" />
                                    <span class="now-text">
                                        <span class="now-who">{n.username}</span>
                                        <span>
                                            <button
                                                type="button"
                                                class="link-button"
                                                aria-label={t('Play {title}', {
                                                    title: n.song.title,
                                                })}
                                                onClick={() => playSongs([n.song])}
                                            >
                                                {n.song.title}
                                            </button>
                                            {' · '}
                                            {n.song.artist_id ? (
                                                <a href={href('artist', n.song.artist_id)}>
                                                    {artistLine(n.song)}
                                                </a>
                                            ) : (
                                                artistLine(n.song)
                                            )}
                                        </span>
                                        <span class="hint">{started(n.started_at)}</span>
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
