import { useSignal } from '@preact/signals';
import {
    buffered,
    currentSong,
    cycleRepeat,
    duration,
    isPlaying,
    muted,
    next,
    playError,
    position,
    previous,
    queue,
    seek,
    shareCoverPath,
    setMuted,
    setVolume,
    source,
    station,
    toggleShuffle,
    togglePlay,
    volume,
    waiting,
} from './engine';
import { Artwork } from '../components/Artwork';
import { CanvasBackdrop, ClipLink } from '../admin/content/canvas';
import { upcoming } from './queue';
import {
    NextIcon,
    NoteIcon,
    PauseIcon,
    TransportPlayIcon as PlayIcon,
    PreviousIcon,
    TransportQueueIcon as QueueIcon,
    RepeatIcon,
    TransportShuffleIcon as ShuffleIcon,
    StopIcon,
    VolumeIcon,
} from '../components/icons';
import { number, t } from '../i18n';

// m:ss, or h:mm:ss past the hour.
export function formatTime(seconds: number): string {
    const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = String(total % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** The repeat button's name for each mode, read in the language of the moment. */
export const REPEAT_NAMES = {
    get off() {
        return t('Repeat: off');
    },
    get all() {
        return t('Repeat: all');
    },
    get one() {
        return t('Repeat: one');
    },
};

function SeekBar() {
    // While the thumb is held, the bar shows where it is; the seek happens on release.
    const scrub = useSignal<number | null>(null);
    const d = duration.value;
    const at = scrub.value ?? position.value;
    const max = d > 0 ? d : 0;
    return (
        <div class="tw-seek">
            <span class="tw-seek__time" aria-hidden="true">
                {formatTime(at)}
            </span>
            <div class="tw-seek__track">
                <div class="tw-seek__rail" aria-hidden="true">
                    {max > 0
                        ? buffered.value.map(([from, to]) => (
                              <div
                                  class="tw-seek__buffered"
                                  key={from}
                                  style={{
                                      left: `${(from / max) * 100}%`,
                                      width: `${((Math.min(to, max) - from) / max) * 100}%`,
                                  }}
                              />
                          ))
                        : null}
                    <div
                        class="tw-seek__played"
                        style={{ width: max > 0 ? `${Math.min(100, (at / max) * 100)}%` : '0%' }}
                    />
                </div>
                <input
                    class="tw-seek__input"
                    type="range"
                    aria-label={t('Seek')}
                    min={0}
                    max={max || 1}
                    step="any"
                    value={Math.min(at, max || 1)}
                    disabled={!currentSong.value || max === 0}
                    aria-valuetext={t('{position} of {length}', {
                        position: formatTime(at),
                        length: formatTime(max),
                    })}
                    onInput={(e) => {
                        scrub.value = Number((e.currentTarget as HTMLInputElement).value);
                    }}
                    onChange={(e) => {
                        const to = Number((e.currentTarget as HTMLInputElement).value);
                        scrub.value = null;
                        seek(to);
                    }}
                    onKeyDown={(e) => {
                        // The same steps as the page's arrow shortcuts, whatever the length.
                        const steps: Record<string, number> = {
                            ArrowLeft: -5,
                            ArrowDown: -5,
                            ArrowRight: 5,
                            ArrowUp: 5,
                            PageDown: -30,
                            PageUp: 30,
                        };
                        let to: number | null = null;
                        if (e.key in steps) to = position.value + steps[e.key];
                        else if (e.key === 'Home') to = 0;
                        else if (e.key === 'End') to = Math.max(0, max - 1);
                        if (to === null) return;
                        e.preventDefault();
                        seek(to);
                    }}
                />
            </div>
            <span class="tw-seek__time" aria-hidden="true">
                {formatTime(max)}
            </span>
        </div>
    );
}

// Where the now-playing view was opened from (its Close goes back there).
export const fullViewOpener: { from: string | null } = { from: null };

// In place of the seek bar while a station plays: a live stream has no length to seek in.
function LiveLine() {
    return (
        <div class="tw-seek tw-seek--live">
            <span class="tw-live">{t('Live')}</span>
        </div>
    );
}

function StationNow() {
    const held = station.value;
    if (!held) return null;
    return (
        <div class="tw-player__now">
            <div class="tw-player__cover">
                {held.artwork_hash ? (
                    <Artwork artwork={held.artwork_hash} size={48} />
                ) : (
                    <NoteIcon />
                )}
            </div>
            <div class="tw-player__text">
                <div class="tw-player__title" title={held.name}>
                    {held.name}
                </div>
                <div class="tw-player__artist">{t('Internet radio')}</div>
            </div>
        </div>
    );
}

function NowPlaying() {
    const song = currentSong.value;
    const shared = song ? shareCoverPath(song) : null;
    const nextUp = upcoming(queue.value)[0]?.song;
    const sharing = source.value.kind === 'share';
    return (
        <div class="tw-player__now">
            {song && !sharing ? (
                <a
                    class="tw-player__open"
                    href="#/playing"
                    aria-label={t('Open the now-playing view')}
                    onClick={() => {
                        if (location.hash !== '#/playing') fullViewOpener.from = location.hash;
                    }}
                />
            ) : null}
            <div class="tw-player__cover">
                {song && (shared || song.artwork_hash) ? (
                    <Artwork
                        artwork={song.artwork_hash}
                        publicSrc={shared ?? undefined}
                        size={48}
                    />
                ) : (
                    <NoteIcon />
                )}
            </div>
            <div class="tw-player__text">
                <div class="tw-player__title" title={song?.title}>
                    {song ? song.title : t('Nothing playing')}
                </div>
                <div class="tw-player__artist">{song ? (song.artist ?? '') : ''}</div>
                {nextUp ? (
                    <div class="tw-player__next">{t('Next: {title}', { title: nextUp.title })}</div>
                ) : null}
            </div>
        </div>
    );
}

function Volume() {
    const level = muted.value || volume.value === 0 ? 'off' : volume.value < 0.5 ? 'low' : 'high';
    return (
        <div class="tw-player__volume">
            <button
                type="button"
                class="tw-player__button"
                aria-label={t('Mute')}
                aria-pressed={muted.value}
                onClick={() => setMuted(!muted.value)}
            >
                <VolumeIcon level={level} />
            </button>
            <input
                class="tw-volume__input"
                type="range"
                aria-label={t('Volume')}
                min={0}
                max={1}
                step={0.01}
                value={muted.value ? 0 : volume.value}
                aria-valuetext={number(muted.value ? 0 : volume.value, {
                    style: 'percent',
                    maximumFractionDigits: 0,
                })}
                onInput={(e) => setVolume(Number((e.currentTarget as HTMLInputElement).value))}
            />
        </div>
    );
}

// The bar at the bottom of every page: what plays and the controls over it.
export function PlayerBar() {
    const q = queue.value;
    const song = currentSong.value;
    const playing = isPlaying.value || waiting.value;
    const radio = station.value !== null;
    const empty = q.entries.length === 0 && !radio;
    const sharing = source.value.kind === 'share';
    // A station offers play and stop; the queue's controls wait until a track plays again.
    const queueOff = empty || radio;
    return (
        <section class={`tw-player${empty ? ' tw-player--empty' : ''}`} aria-label={t('Playback')}>
            <CanvasBackdrop />
            {radio ? <LiveLine /> : <SeekBar />}
            <div class="tw-player__main">
                {radio ? <StationNow /> : <NowPlaying />}
                <div class="tw-player__controls">
                    <button
                        type="button"
                        class="tw-player__button tw-player__optional"
                        aria-label={t('Shuffle')}
                        aria-pressed={q.shuffle}
                        onClick={toggleShuffle}
                        disabled={queueOff}
                    >
                        <ShuffleIcon />
                    </button>
                    <button
                        type="button"
                        class="tw-player__button"
                        aria-label={t('Previous')}
                        onClick={previous}
                        disabled={queueOff}
                    >
                        <PreviousIcon />
                    </button>
                    <button
                        type="button"
                        class="tw-player__button tw-player__play"
                        aria-label={playing ? (radio ? t('Stop') : t('Pause')) : t('Play')}
                        onClick={togglePlay}
                        disabled={empty}
                    >
                        {playing ? radio ? <StopIcon /> : <PauseIcon /> : <PlayIcon />}
                    </button>
                    <button
                        type="button"
                        class="tw-player__button"
                        aria-label={t('Next')}
                        onClick={next}
                        disabled={queueOff}
                    >
                        <NextIcon />
                    </button>
                    <button
                        type="button"
                        class={`tw-player__button tw-player__optional${q.repeat !== 'off' ? ' tw-player__button--on' : ''}`}
                        aria-label={REPEAT_NAMES[q.repeat]}
                        onClick={cycleRepeat}
                        disabled={queueOff}
                    >
                        <RepeatIcon one={q.repeat === 'one'} />
                    </button>
                </div>
                <div class="tw-player__extra">
                    {radio ? null : <ClipLink />}
                    <Volume />
                    {sharing ? null : (
                        <a class="tw-player__button" href="#/queue" aria-label={t('Queue')}>
                            <QueueIcon />
                        </a>
                    )}
                </div>
            </div>
            <div class="tw-player__status" role="status" aria-live="polite">
                {playError.value ??
                    ((song || radio) && waiting.value && !isPlaying.value ? t('Loading…') : '')}
            </div>
        </section>
    );
}
