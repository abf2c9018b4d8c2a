import { signal } from '@preact/signals';
import { parseSettings, type PlaybackSettings } from './playback';

// The playback settings of this device (a phone and a hi-fi want different ones), kept in
// local storage.
const key = 'tarnwick.playback';

function read(): PlaybackSettings {
    try {
        return parseSettings(localStorage.getItem(key));
    } catch {
        return parseSettings(null);
    }
}

export const playbackSettings = signal<PlaybackSettings>(read());

export function setPlaybackSettings(change: Partial<PlaybackSettings>): void {
    const next = parseSettings(JSON.stringify({ ...playbackSettings.value, ...change }));
    playbackSettings.value = next;
    try {
        localStorage.setItem(key, JSON.stringify(next));
    } catch {
        // Private windows may refuse; the choice then lasts for the page.
    }
}
