import './player.css';
import {
    audioElement,
    currentSong,
    isPlaying,
    playSongsAt,
    queueAppend,
    queueNext,
} from './engine';
import { installMediaSession } from './mediasession';
import { restoreSavedQueue } from './saved';
import type { PlayerSong, PlaySource } from './song';

// The player as the rest of the client sees it.

export interface PlayOptions {
    // A public share's tracks play through the share's own routes: no sign-in, no play
    // reports, no saved queue.
    source?: PlaySource;
}

function ready(): void {
    audioElement();
    installMediaSession();
}

// Replaces the queue with `songs` and plays from `start`.
export function playSongs(songs: PlayerSong[], start = 0, options: PlayOptions = {}): void {
    ready();
    playSongsAt(songs, start, options.source ?? { kind: 'account' });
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
