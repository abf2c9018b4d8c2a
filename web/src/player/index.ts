import './player.css';
import {
    audioElement,
    currentSong,
    isPlaying,
    playSongsAt,
    station,
    queueAppend,
    queueNext,
    playStation as playStationNow,
    type Station,
} from './engine';
import { effect } from '@preact/signals';
import { playingTitle, showTitle } from '../components/ui';
import { t } from '../i18n';
import { installMediaSession } from './mediasession';
import { restoreSavedQueue } from './saved';
import type { PlayerSong, PlaySource } from './song';

// The player as the rest of the client sees it.

export interface PlayOptions {
    // A public share's tracks play through the share's own routes: no sign-in, no play
    // reports, no saved queue.
    source?: PlaySource;
}

let titled = false;

// While something plays, the tab names it.
function followTitle(): void {
    if (titled) return;
    titled = true;
    effect(() => {
        const held = station.value;
        const song = currentSong.value;
        const playing = isPlaying.value;
        playingTitle.value = !playing
            ? null
            : held
              ? t('▶ {title}', { title: held.name })
              : song?.artist
                ? t('▶ {title} · {artist}', { title: song.title, artist: song.artist })
                : song
                  ? t('▶ {title}', { title: song.title })
                  : null;
        showTitle();
    });
}

function ready(): void {
    audioElement();
    installMediaSession();
    followTitle();
}

// Replaces the queue with `songs` and plays from `start`.
export function playSongs(songs: PlayerSong[], start = 0, options: PlayOptions = {}): void {
    ready();
    playSongsAt(songs, start, options.source ?? { kind: 'account' });
}

// Plays an internet radio station in place of the queue's track.
export function playStation(held: Station): void {
    ready();
    playStationNow(held);
}

// Puts `songs` right after the current track.
export function playNext(songs: PlayerSong[]): void {
    ready();
    queueNext(songs);
}

// Puts `songs` at the end of the queue.
export function addToQueue(songs: PlayerSong[]): void {
    ready();
    queueAppend(songs);
}

// Called once after sign-in: the saved queue comes back where it was left, ready to play.
export function restoreQueue(): Promise<void> {
    ready();
    return restoreSavedQueue();
}

export { currentSong, isPlaying };
export { PlayerBar } from './PlayerBar';
export { QueueView } from './QueueView';
export { installShortcuts } from './shortcuts';
export type { PlayerSong, PlaySource } from './song';
