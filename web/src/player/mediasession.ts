import { effect } from '@preact/signals';
import { url } from '../api';
import { artwork } from '../api/media';
import {
    currentSong,
    shareCoverPath,
    duration,
    isPlaying,
    next,
    pause,
    play,
    position,
    previous,
    seek,
    seekBy,
    station,
    type Station,
} from './engine';
import { t } from '../i18n';
import type { PlayerSong } from './song';

// The Media Session: what a phone's lock screen, a headset's buttons and the keyboard's media
// keys show and do.

const SEEK_STEP_S = 10;

// The artwork route wants the session's bearer, which the browser's own fetch of a media
// session image cannot send: the current cover is fetched here and handed over as an object
// URL, released when the song changes.
let coverUrl: string | null = null;
let coverFor: string | null = null;

function absolute(address: string): string {
    return new URL(address, location.href).href;
}

function setMetadata(song: PlayerSong, artwork: MediaImage[]): void {
    navigator.mediaSession.metadata = new MediaMetadata({
        title: song.title,
        artist: song.artist ?? '',
        album: song.album ?? '',
        artwork,
    });
}

// A station: its name, "Internet radio", and its picture.
function showStation(held: Station): void {
    showSong({
        id: `station:${held.id}`,
        title: held.name,
        artist: t('Internet radio'),
        album: '',
        duration_ms: 0,
        artwork_hash: held.artwork_hash ?? null,
    });
}

function showSong(song: PlayerSong | null): void {
    if (coverUrl) {
        URL.revokeObjectURL(coverUrl);
        coverUrl = null;
    }
    coverFor = song?.id ?? null;
    if (!song) {
        navigator.mediaSession.metadata = null;
        return;
    }
    const shared = shareCoverPath(song);
    if (shared) {
        setMetadata(song, [{ src: absolute(url(shared)) }]);
        return;
    }
    setMetadata(song, []);
    if (!song.artwork_hash) return;
    const id = song.id;
    artwork(song.artwork_hash)
        .then((response) => response.blob())
        .then((blob) => {
            if (coverFor !== id) return;
            coverUrl = URL.createObjectURL(blob);
            setMetadata(song, [{ src: coverUrl, type: blob.type || undefined }]);
        })
        .catch(() => undefined);
}

let installed = false;

export function installMediaSession(): void {
    if (installed || typeof navigator === 'undefined' || !('mediaSession' in navigator)) return;
    installed = true;
    const session = navigator.mediaSession;
    const handlers: Array<[MediaSessionAction, MediaSessionActionHandler]> = [
        ['play', () => play()],
        ['pause', () => pause()],
        ['nexttrack', () => next()],
        ['previoustrack', () => previous()],
        [
            'seekto',
            (d) => {
                if (typeof d.seekTime === 'number') seek(d.seekTime);
            },
        ],
        ['seekforward', (d) => seekBy(d.seekOffset ?? SEEK_STEP_S)],
        ['seekbackward', (d) => seekBy(-(d.seekOffset ?? SEEK_STEP_S))],
        ['stop', () => pause()],
    ];
    for (const [action, handler] of handlers) {
        try {
            session.setActionHandler(action, handler);
        } catch {
            // This browser does not offer the action.
        }
    }
    effect(() => {
        const held = station.value;
        if (held) showStation(held);
        else showSong(currentSong.value);
    });
    effect(() => {
        session.playbackState =
            currentSong.value || station.value ? (isPlaying.value ? 'playing' : 'paused') : 'none';
    });
    // The position, once a second at most: the browser moves it on by itself in between.
    let lastWhole = -1;
    effect(() => {
        const d = duration.value;
        const p = position.value;
        const whole = Math.floor(p);
        if (!('setPositionState' in session)) return;
        if (station.value) {
            // A live stream has no place to show.
            lastWhole = -1;
            session.setPositionState();
            return;
        }
        if (whole === lastWhole || !(d > 0)) return;
        lastWhole = whole;
        try {
            session.setPositionState({ duration: d, position: Math.min(p, d), playbackRate: 1 });
        } catch {
            // A position the browser does not accept (a duration still being learned).
        }
    });
}
