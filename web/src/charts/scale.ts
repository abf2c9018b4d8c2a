// Axis arithmetic for the charts: a "nice" top for the value axis and its ticks.

/** The smallest 1, 2 or 5 × 10^n at or above `max` (1 for nothing). */
export function niceTop(max: number): number {
    if (!(max > 0)) return 1;
    const power = Math.pow(10, Math.floor(Math.log10(max)));
    for (const step of [1, 2, 5, 10]) {
        if (step * power >= max) return step * power;
    }
    return 10 * power;
}

/** Tick values from 0 to top in two to five equal steps, whole numbers when top is whole. */
export function ticks(top: number): number[] {
    const whole = Number.isInteger(top);
    const count = whole ? ([4, 5, 3, 2, 1].find((c) => top % c === 0) ?? 1) : 4;
    const out: number[] = [];
    for (let i = 0; i <= count; i++) out.push((top * i) / count);
    return out;
}

/** Every nth label shown so that at most `room` labels stand along the axis. */
export function labelStride(n: number, room: number): number {
    return Math.max(1, Math.ceil(n / Math.max(1, room)));
}
