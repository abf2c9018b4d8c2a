// Long tracks keep their place: while one plays, its position is stored as a bookmark every so
// often and when it is paused; when it starts again from the top, it goes to the bookmark; once
// played to its end, the bookmark goes.
import { effect } from '@preact/signals';
import { deleteBookmark, listBookmarks, setBookmark } from '../api/user-data';
import { currentSong, isPlaying } from '../player';
import { position, seek } from '../player/engine';
import { decide, endMarginS, longTrackMs } from './listener-logic';

let installed = false;

export function installBookmarkKeeper(): () => void {
    if (installed) return () => {};
    installed = true;
    let trackId: string | null = null;
    let savedAt: number | null = null;
    let wasPlaying = false;
    // The position when the track changed: the last track's, until the new one reports its own.
    let stale: number | null = null;
    // The bookmark found for the current track and not yet gone to: a track the saved queue
    // restored at load is only shown, and goes to its bookmark when it first starts from the top.
    let pendingMarkS: number | null = null;

    const put = (id: string, atS: number) => {
        savedAt = atS;
        setBookmark(id, { position_ms: Math.round(atS * 1000) }).catch(() => {});
    };
    const forget = (id: string) => {
        savedAt = null;
        deleteBookmark(id).catch(() => {});
    };

    const stop = effect(() => {
        const song = currentSong.value;
        const playing = isPlaying.value;
        const at = position.value;
        if (!song) {
            trackId = null;
            return;
        }
        if (song.id !== trackId) {
            trackId = song.id;
            savedAt = null;
            pendingMarkS = null;
            if (song.duration_ms >= longTrackMs) {
                const id = song.id;
                // Started from the top: go on from the bookmark, if there is one.
                listBookmarks()
                    .then((marks) => {
                        const mark = marks.find((m) => m.song.id === id);
                        if (!mark || currentSong.value?.id !== id) return;
                        savedAt = mark.position_ms / 1000;
                        if (mark.position_ms / 1000 >= song.duration_ms / 1000 - endMarginS) return;
                        if (isPlaying.value && position.value < 5) seek(mark.position_ms / 1000);
                        else if (!isPlaying.value) pendingMarkS = mark.position_ms / 1000;
                    })
                    .catch(() => {});
            }
            stale = at;
            wasPlaying = playing;
            return;
        }
        // The position still belongs to the track before until the new one reports its own.
        if (stale !== null) {
            if (at === stale) return;
            stale = null;
        }
        // The restored track started from the top: on from its bookmark.
        if (playing && !wasPlaying && pendingMarkS !== null) {
            const markS = pendingMarkS;
            pendingMarkS = null;
            if (at < 5) {
                wasPlaying = playing;
                seek(markS);
                return;
            }
        }
        const paused = wasPlaying && !playing;
        wasPlaying = playing;
        if (!playing && !paused) return;
        if (at * 1000 > song.duration_ms + 1000) return;
        const action = decide(song.duration_ms, at, savedAt, paused);
        if (action === 'save') put(song.id, at);
        else if (action === 'forget') forget(song.id);
    });
    return () => {
        stop();
        installed = false;
    };
}
