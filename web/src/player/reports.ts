// When a play counts as a listen. A play is submitted once half of the track or four minutes,
// whichever is less, has actually been heard: time is counted from the steps the playback
// position makes while playing, so a seek (forwards or back) adds nothing, and a track skipped
// before the threshold is never submitted. Each play is submitted at most once; playing the
// track again (repeat, or choosing it again) is a new play.

export const MAX_THRESHOLD_MS = 4 * 60 * 1000;

// A step of the position larger than this between two progress events is not listening but a
// jump the seeking events did not announce (or a long stall of the page); it is not counted.
// Progress events come every quarter second or so, and at most once a second in a hidden tab.
export const MAX_STEP_S = 2.5;

// How much of a track must be heard, in milliseconds. An unknown or zero duration leaves only
// the four minutes.
export function thresholdMs(durationMs: number): number {
    if (!(durationMs > 0)) return MAX_THRESHOLD_MS;
    return Math.min(durationMs / 2, MAX_THRESHOLD_MS);
}

export class ListenTracker {
    private heardMs = 0;
    private last: number | null = null;
    private submitted = false;
    private threshold: number;

    constructor(durationMs: number) {
        this.threshold = thresholdMs(durationMs);
    }

    // The track's real duration, once the media knows it, when the catalogue had none.
    setDuration(durationMs: number): void {
        if (durationMs > 0) this.threshold = thresholdMs(durationMs);
    }

    // The position jumped (a seek began or ended, or playback restarted): the next progress
    // counts from here.
    jumped(positionS: number): void {
        this.last = positionS;
    }

    // Playback paused or stalled: the next progress counts from where it resumes.
    paused(): void {
        this.last = null;
    }

    // The position as playback advances. Returns true exactly once: on the progress that
    // crosses the threshold.
    progress(positionS: number): boolean {
        const last = this.last;
        this.last = positionS;
        if (last !== null) {
            const step = positionS - last;
            if (step > 0 && step <= MAX_STEP_S) this.heardMs += step * 1000;
        }
        if (!this.submitted && this.heardMs >= this.threshold) {
            this.submitted = true;
            return true;
        }
        return false;
    }

    get heard(): number {
        return this.heardMs;
    }

    get done(): boolean {
        return this.submitted;
    }
}
