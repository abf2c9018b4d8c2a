// Podcasts: subscribe by feed address (a refused feed says why in words), the channels, and a
// channel's episodes with download, play from where this account stopped, progress marks and
// deletion. A stored episode plays through the track routes, so the player takes it as a song.
import { useEffect, useState } from 'preact/hooks';
import { ApiError, errorMessage, session } from '../api';
import {
    deleteEpisode,
    downloadEpisode,
    getPodcastChannel,
    newestEpisodes,
    podcastOverview,
    refreshPodcasts,
    subscribePodcast,
    unsubscribePodcast,
} from '../api/podcasts';
import { deleteBookmark, setBookmark } from '../api/user-data';
import { Artwork } from '../components/Artwork';
import { Async, Empty, notify, notifyError, useLoad, useTitle } from '../components/ui';
import { duration } from '../format';
import { playSongs } from '../player';
import { currentSong, position, queue } from '../player/engine';
import { href, navigate } from '../router';
import type { PodcastEpisode } from '../types';
import './Podcasts.css';
import { date, t, tn } from '../i18n';

/** Words for the server's fixed list of reasons a feed was refused. */
export function feedRefusal(reason: string): string {
    switch (reason) {
        case 'address_refused':
            return t(
                'The server may not fetch from that address: its host is on a private or local network.',
            );
        case 'destination_refused':
            return t(
                'That is not an address a feed may be fetched from: use a full https address (or http where the server allows it) without a user name.',
            );
        case 'too_many_redirects':
            return t('The feed address redirects too many times.');
        case 'too_large':
            return t('The feed is larger than the server accepts.');
        case 'unreached':
            return t('The feed’s host could not be reached.');
        case 'invalid_feed':
            return t('The address answered, but not with a podcast feed the server can read.');
    }
    const status = /^http_(\d{3})$/.exec(reason);
    if (status)
        return t('The feed’s host answered with an error (HTTP {status}).', { status: status[1]! });
    return t('The feed could not be read.');
}

function subscribeError(error: unknown): string {
    if (error instanceof ApiError) {
        // The refusal's reason word rides in the error body beside code and message.
        const reason = (error as { body?: { reason?: unknown } }).body?.reason;
        if (error.code === 'feed_rejected' && typeof reason === 'string')
            return feedRefusal(reason);
        if (error.status === 409)
            return t(
                'You are already subscribed to that feed, or the server holds as many channels as it may.',
            );
        if (error.status === 404)
            return t(
                'Podcasts are turned off on this server, or this account may not manage them.',
            );
    }
    return errorMessage(error);
}

export function PodcastsPage() {
    useTitle(t('Podcasts'));
    const overview = useLoad((signal) => podcastOverview(signal), []);
    return (
        <section class="page" aria-labelledby="podcasts-title">
            <div class="page-head">
                <h1 id="podcasts-title">{t('Podcasts')}</h1>
                {overview.data?.can_manage && (
                    <div class="actions">
                        <button
                            type="button"
                            class="button subtle"
                            onClick={() =>
                                void refreshPodcasts().then(
                                    () =>
                                        notify(
                                            t(
                                                'Fetching every channel again; new episodes appear shortly.',
                                            ),
                                        ),
                                    notifyError,
                                )
                            }
                        >
                            {t('Check for new episodes')}
                        </button>
                    </div>
                )}
            </div>
            <Async loaded={overview}>
                {(data) =>
                    !data.enabled ? (
                        <Empty>
                            {t('Podcasts are turned off on this server.')}
                            {session.value?.user.role === 'admin' && (
                                <>
                                    {' '}
                                    {t(
                                        'An administrator turns them on with the setting {setting}.',
                                        {
                                            setting: 'TARNWICK_PODCASTS=true',
                                        },
                                    )}
                                </>
                            )}
                        </Empty>
                    ) : (
                        <>
                            {data.can_manage && <Subscribe onDone={overview.reload} />}
                            {data.channels.length > 0 && <Newest canManage={data.can_manage} />}
                            <h2>{t('Channels')}</h2>
                            {data.channels.length === 0 ? (
                                <Empty>{t('No channels yet.')}</Empty>
                            ) : (
                                <ul class="channel-list" aria-label={t('Channels')}>
                                    {data.channels.map((c) => (
                                        <li key={c.id} class="channel-item">
                                            <a href={href('podcast', c.id)} class="channel-link">
                                                <Artwork
                                                    artwork={c.artwork_hash}
                                                    size={64}
                                                    alt=""
                                                />
                                                <span class="channel-text">
                                                    <span class="channel-title">{c.title}</span>
                                                    <span class="hint">
                                                        {tn(
                                                            '{count} episode',
                                                            '{count} episodes',
                                                            c.episode_count,
                                                        )}
                                                        {c.status === 'error' && c.error
                                                            ? ` · ${t('last fetch failed: {reason}', { reason: feedRefusal(c.error) })}`
                                                            : ''}
                                                    </span>
                                                </span>
                                            </a>
                                        </li>
                                    ))}
                                </ul>
                            )}
                        </>
                    )
                }
            </Async>
        </section>
    );
}

/** The latest episodes across every channel. */
function Newest({ canManage }: { canManage: boolean }) {
    const newest = useLoad((signal) => newestEpisodes({ count: 5 }, signal), []);
    const act = async (what: Promise<unknown>, done?: string) => {
        try {
            await what;
            if (done) notify(done);
        } catch (error) {
            notifyError(error);
        }
        newest.reload();
    };
    if (!newest.data || newest.data.length === 0) return null;
    return (
        <section aria-labelledby="newest-title">
            <h2 id="newest-title">{t('Newest episodes')}</h2>
            <ul class="episode-list" aria-label={t('Newest episodes')}>
                {newest.data.map((e) => (
                    <Episode key={e.id} episode={e} canManage={canManage} act={act} showChannel />
                ))}
            </ul>
        </section>
    );
}

function Subscribe({ onDone }: { onDone: () => void }) {
    const [address, setAddress] = useState('');
    const [busy, setBusy] = useState(false);
    const [problem, setProblem] = useState<string | null>(null);
    return (
        <form
            class="subscribe card"
            onSubmit={async (e) => {
                e.preventDefault();
                if (!address.trim()) return;
                setBusy(true);
                setProblem(null);
                try {
                    const channel = await subscribePodcast({ url: address.trim() });
                    setAddress('');
                    notify(t('Subscribed to {title}.', { title: channel.title }));
                    onDone();
                } catch (error) {
                    setProblem(subscribeError(error));
                } finally {
                    setBusy(false);
                }
            }}
        >
            <label>
                <span>{t('Feed address')}</span>
                <input
                    type="url"
                    inputMode="url"
                    placeholder="https://example.org/feed.xml"
                    value={address}
                    disabled={busy}
                    aria-invalid={problem ? true : undefined}
                    aria-describedby={problem ? 'subscribe-error' : undefined}
                    onInput={(e) => setAddress((e.target as HTMLInputElement).value)}
                />
            </label>
            <button type="submit" class="button primary" disabled={busy}>
                {busy ? t('Subscribing…') : t('Subscribe')}
            </button>
            {problem && (
                <p id="subscribe-error" class="form-error" role="alert">
                    {problem}
                </p>
            )}
        </form>
    );
}

function episodeSong(e: PodcastEpisode) {
    return {
        id: e.id,
        title: e.title,
        artist: e.channel_title,
        album: e.channel_title,
        duration_ms: e.duration_ms ?? 0,
        artwork_hash: e.artwork_hash,
        bitrate: null,
        // An episode streams through the media element: long, and resumed mid-way.
        gapless: false,
    };
}

/** Where an episode stands for this account, in words. */
function isPlayed(e: PodcastEpisode): boolean {
    return !!e.position_ms && !!e.duration_ms && e.position_ms >= e.duration_ms - 1000;
}

function progressText(e: PodcastEpisode): string {
    if (!e.position_ms) return '';
    if (isPlayed(e)) return t('Played');
    return t('Stopped at {position}', { position: duration(e.position_ms) });
}

function statusWords(status: string): string {
    switch (status) {
        case 'new':
            return t('Not downloaded');
        case 'downloading':
            return t('Downloading…');
        case 'completed':
            return t('Downloaded');
        case 'error':
            return t('Download failed');
        case 'deleted':
            return t('Deleted');
        default:
            return status;
    }
}

export function PodcastPage({ id }: { id: string }) {
    const channel = useLoad((signal) => getPodcastChannel(id, signal), [id]);
    const [canManage, setCanManage] = useState(false);
    useTitle(channel.data?.title ?? t('Podcast'));
    useEffect(() => {
        void podcastOverview().then(
            (o) => setCanManage(o.can_manage),
            () => {},
        );
    }, []);
    // While an episode downloads, look again every few seconds until it settles.
    const pending = channel.data?.episodes?.some((e) => e.status === 'downloading') ?? false;
    useEffect(() => {
        if (!pending) return;
        const timer = setInterval(channel.reload, 2000);
        return () => clearInterval(timer);
    }, [pending]);

    const act = async (what: Promise<unknown>, done?: string) => {
        try {
            await what;
            if (done) notify(done);
        } catch (error) {
            notifyError(error);
        }
        channel.reload();
    };

    return (
        <section class="page" aria-labelledby="channel-title">
            <Async loaded={channel}>
                {(c) => (
                    <>
                        <div class="hero">
                            <Artwork
                                artwork={c.artwork_hash}
                                size={160}
                                class="hero-cover"
                                alt=""
                            />
                            <div class="hero-text">
                                <p class="kicker">{t('Podcast')}</p>
                                <h1 id="channel-title">{c.title}</h1>
                                {c.description && (
                                    <p class="hero-sub channel-description">{c.description}</p>
                                )}
                                <div class="actions">
                                    {c.site_url && /^https?:\/\//i.test(c.site_url) && (
                                        <a
                                            class="button subtle"
                                            href={c.site_url}
                                            target="_blank"
                                            rel="noopener noreferrer"
                                        >
                                            {t('Website')}
                                        </a>
                                    )}
                                    {canManage && (
                                        <button
                                            type="button"
                                            class="button subtle danger"
                                            onClick={async () => {
                                                if (
                                                    !confirm(
                                                        t(
                                                            'Unsubscribe from {title}? Its downloaded episodes are deleted.',
                                                            { title: c.title },
                                                        ),
                                                    )
                                                )
                                                    return;
                                                try {
                                                    await unsubscribePodcast(c.id);
                                                    notify(
                                                        t('Unsubscribed from {title}.', {
                                                            title: c.title,
                                                        }),
                                                    );
                                                    navigate(href('podcasts'));
                                                } catch (error) {
                                                    notifyError(error);
                                                }
                                            }}
                                        >
                                            {t('Unsubscribe')}
                                        </button>
                                    )}
                                </div>
                            </div>
                        </div>
                        <h2>{t('Episodes')}</h2>
                        {(c.episodes ?? []).length === 0 ? (
                            <Empty>{t('No episodes.')}</Empty>
                        ) : (
                            <ul class="episode-list" aria-label={t('Episodes')}>
                                {(c.episodes ?? []).map((e) => (
                                    <Episode
                                        key={e.id}
                                        episode={e}
                                        canManage={canManage}
                                        act={act}
                                    />
                                ))}
                            </ul>
                        )}
                    </>
                )}
            </Async>
        </section>
    );
}

function Episode({
    episode: e,
    canManage,
    act,
    showChannel = false,
}: {
    episode: PodcastEpisode;
    canManage: boolean;
    act: (what: Promise<unknown>, done?: string) => Promise<void>;
    showChannel?: boolean;
}) {
    const playing = currentSong.value?.id === e.id;
    const progress = progressText(e);
    const bookmark = (ms: number) =>
        setBookmark(e.id, { position_ms: Math.max(0, Math.round(ms)) });
    return (
        <li class={'episode' + (playing ? ' playing' : '')}>
            <div class="episode-head">
                <span class="episode-title">{e.title}</span>
                <span class="hint">
                    {showChannel && (
                        <>
                            <a href={href('podcast', e.channel_id)}>{e.channel_title}</a>
                            {' · '}
                        </>
                    )}
                    {[
                        e.published_at ? date(e.published_at) : null,
                        e.duration_ms ? duration(e.duration_ms) : null,
                        statusWords(e.status),
                        progress || null,
                    ]
                        .filter(Boolean)
                        .join(' · ')}
                </span>
            </div>
            {e.description && <p class="episode-description">{e.description}</p>}
            <div class="actions">
                {e.status === 'completed' && (
                    <button
                        type="button"
                        class="button primary"
                        aria-label={t('Play {title}', { title: e.title })}
                        onClick={() => {
                            const resume =
                                e.position_ms &&
                                (!e.duration_ms || e.position_ms < e.duration_ms - 1000)
                                    ? e.position_ms
                                    : 0;
                            playEpisode(e, resume);
                        }}
                    >
                        {e.position_ms && !isPlayed(e) ? t('Resume') : t('Play')}
                    </button>
                )}
                {(e.status === 'new' || e.status === 'error') && canManage && (
                    <button
                        type="button"
                        class="button"
                        aria-label={t('Download {title}', { title: e.title })}
                        onClick={() =>
                            void act(downloadEpisode(e.id), t('The download has started.'))
                        }
                    >
                        {t('Download')}
                    </button>
                )}
                {playing && (
                    <button
                        type="button"
                        class="button subtle"
                        onClick={() =>
                            void act(bookmark(position.value * 1000), t('Position saved.'))
                        }
                    >
                        {t('Save position')}
                    </button>
                )}
                {!isPlayed(e) ? (
                    <button
                        type="button"
                        class="button subtle"
                        aria-label={t('Mark {title} as played', { title: e.title })}
                        onClick={() => void act(bookmark(e.duration_ms ?? 0))}
                    >
                        {t('Mark played')}
                    </button>
                ) : (
                    <button
                        type="button"
                        class="button subtle"
                        aria-label={t('Mark {title} as not played', { title: e.title })}
                        onClick={() => void act(deleteBookmark(e.id))}
                    >
                        {t('Mark not played')}
                    </button>
                )}
                {e.status === 'completed' && canManage && (
                    <button
                        type="button"
                        class="button subtle danger"
                        aria-label={t('Delete {title}', { title: e.title })}
                        onClick={() => {
                            if (
                                !confirm(
                                    t(
                                        'Delete “{title}”? Its file is removed, and checking the feed again does not bring it back.',
                                        { title: e.title },
                                    ),
                                )
                            )
                                return;
                            void act(deleteEpisode(e.id), t('Episode deleted.'));
                        }}
                    >
                        {t('Delete')}
                    </button>
                )}
            </div>
        </li>
    );
}

// The episode that plays now and where to put it back: its position is saved when playback
// moves away from it, so the next visit resumes there.
let playingEpisode: string | null = null;
let watching = false;

function playEpisode(e: PodcastEpisode, resumeMs: number): void {
    playSongs([episodeSong(e)]);
    playingEpisode = e.id;
    if (resumeMs > 0) {
        const el = document.querySelector('audio');
        const seekWhenReady = () => {
            if (currentSong.value?.id === e.id && el) el.currentTime = resumeMs / 1000;
        };
        if (el && el.readyState >= 1) seekWhenReady();
        else el?.addEventListener('loadedmetadata', seekWhenReady, { once: true });
    }
    if (watching) return;
    watching = true;
    let last = 0;
    const save = (id: string, s: number) => {
        if (s > 1) void setBookmark(id, { position_ms: Math.round(s * 1000) }).catch(() => {});
    };
    // Every half minute while it plays, and once when another track takes its place.
    position.subscribe((s) => {
        if (!playingEpisode) return;
        if (currentSong.value?.id !== playingEpisode) {
            playingEpisode = null;
            return;
        }
        if (Math.abs(s - last) >= 30) {
            last = s;
            save(playingEpisode, s);
        }
    });
    queue.subscribe(() => {
        if (playingEpisode && currentSong.value?.id !== playingEpisode) {
            save(playingEpisode, last);
            playingEpisode = null;
        }
    });
}
