// Tracks played from decoded buffers through Web Audio, so that the next one starts at the very
// sample where the current one ends (or overlaps it by a crossfade). The context's clock is the
// only clock: a track's start is a time on it, a pause suspends it (the next track's start stays
// where it was scheduled), a seek restarts the current source and schedules the next again.
//
// Graph: each track's AudioBufferSourceNode → its own GainNode (ReplayGain, fades) → `master`
// (volume and mute) → the destination.

export interface DeckTrack {
    key: string;
    buffer: AudioBuffer;
    // The ReplayGain factor.
    gain: number;
}

interface Slot extends DeckTrack {
    source: AudioBufferSourceNode;
    node: GainNode;
    // The context time at which the buffer's first sample plays (or would have played).
    zero: number;
    // Seconds of the next track's overlap with this one's end.
    fadeOut: number;
}

export class Deck {
    readonly ctx: AudioContext;
    readonly master: GainNode;
    private now: Slot | null = null;
    private after: Slot | null = null;

    constructor() {
        this.ctx = new AudioContext({ latencyHint: 'playback' });
        this.master = this.ctx.createGain();
        this.master.connect(this.ctx.destination);
    }

    currentKey(): string | null {
        return this.now?.key ?? null;
    }

    nextKey(): string | null {
        return this.after?.key ?? null;
    }

    // The context time the queued track begins at, or null.
    joinTime(): number | null {
        return this.after?.zero ?? null;
    }

    // Seconds the queued track overlaps the current one's end.
    overlap(): number {
        return this.after && this.now ? this.now.fadeOut : 0;
    }

    // Seconds into the current track.
    position(): number {
        const slot = this.now;
        if (!slot) return 0;
        return Math.min(slot.buffer.duration, Math.max(0, this.ctx.currentTime - slot.zero));
    }

    // The gain the current track plays at (before the volume), for the tests' probe.
    currentGain(): number {
        return this.now ? this.now.node.gain.value : 0;
    }

    // Starts `track` at `offsetS` a moment from now, replacing whatever played.
    start(track: DeckTrack, offsetS: number): void {
        this.stop();
        const at = this.ctx.currentTime + 0.02;
        const offset = Math.max(0, Math.min(offsetS, track.buffer.duration));
        this.now = this.play(track, at, offset, at - offset);
    }

    // Schedules `track` to begin `overlapS` before the current track's end (0: at its last
    // sample's end), replacing a track scheduled before.
    queue(track: DeckTrack, overlapS: number): void {
        this.unqueue();
        const now = this.now;
        if (!now) return;
        const end = now.zero + now.buffer.duration;
        const overlap = Math.max(0, Math.min(overlapS, now.buffer.duration, track.buffer.duration));
        const at = end - overlap;
        if (at < this.ctx.currentTime + 0.01) return; // too late to join; the end starts it
        now.fadeOut = overlap;
        this.envelope(now);
        const slot = this.play(track, at, 0, at);
        this.after = slot;
        if (overlap > 0) {
            slot.node.gain.setValueAtTime(0, at);
            slot.node.gain.linearRampToValueAtTime(track.gain, at + overlap);
        }
    }

    unqueue(): void {
        if (this.after) this.silence(this.after);
        this.after = null;
        if (this.now && this.now.fadeOut > 0) {
            this.now.fadeOut = 0;
            this.envelope(this.now);
        }
    }

    // Called on every tick: when the queued track has begun it becomes the current one
    // (answers 'advanced'); when the current one is over with nothing after it, 'ended'.
    tick(): 'advanced' | 'ended' | null {
        const t = this.ctx.currentTime;
        if (this.after && t >= this.after.zero + this.after.fadeOut / 2) {
            const done = this.now;
            this.now = this.after;
            this.after = null;
            // The outgoing source stops by itself at its end.
            if (done) done.source.onended = () => done.node.disconnect();
            return 'advanced';
        }
        if (this.now && !this.after && t >= this.now.zero + this.now.buffer.duration) {
            this.stop();
            return 'ended';
        }
        return null;
    }

    seek(offsetS: number): void {
        const now = this.now;
        if (!now) return;
        const queued = this.after;
        const overlap = now.fadeOut;
        this.start(now, offsetS);
        if (queued) this.queue(queued, overlap);
    }

    setGain(gain: number): void {
        if (!this.now) return;
        this.now.gain = gain;
        this.envelope(this.now);
    }

    setVolume(volume: number): void {
        this.master.gain.setValueAtTime(volume, this.ctx.currentTime);
    }

    pause(): Promise<void> {
        return this.ctx.state === 'running' ? this.ctx.suspend() : Promise.resolve();
    }

    resume(): Promise<void> {
        return this.ctx.state === 'running' ? Promise.resolve() : this.ctx.resume();
    }

    stop(): void {
        if (this.now) this.silence(this.now);
        if (this.after) this.silence(this.after);
        this.now = null;
        this.after = null;
    }

    private play(track: DeckTrack, at: number, offset: number, zero: number): Slot {
        const source = this.ctx.createBufferSource();
        source.buffer = track.buffer;
        const node = this.ctx.createGain();
        node.gain.value = track.gain;
        source.connect(node);
        node.connect(this.master);
        source.start(at, offset);
        return { ...track, source, node, zero, fadeOut: 0 };
    }

    // The slot's gain from now on: its ReplayGain, faded out over its last `fadeOut` seconds.
    private envelope(slot: Slot): void {
        const g = slot.node.gain;
        const t = this.ctx.currentTime;
        g.cancelScheduledValues(t);
        g.setValueAtTime(slot.gain, t);
        if (slot.fadeOut > 0) {
            const end = slot.zero + slot.buffer.duration;
            const from = Math.max(t, end - slot.fadeOut);
            g.setValueAtTime(slot.gain, from);
            g.linearRampToValueAtTime(0, end);
        }
    }

    private silence(slot: Slot): void {
        slot.source.onended = null;
        try {
            slot.source.stop();
        } catch {
            // Never started: nothing to stop.
        }
        slot.source.disconnect();
        slot.node.disconnect();
    }
}
