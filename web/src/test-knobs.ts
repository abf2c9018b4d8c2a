// Waits of the client that the browser tests shorten, so that a case does not sit out a timer
// whose length is not what it checks: a number of milliseconds in the tab's local storage under
// `tarnwick.test.<name>Ms`. A knob only ever shortens (a value at or above the real wait, below
// 100 ms, or not a number is ignored), so a stray value never makes the page wait longer.
export function shortenedMs(name: string, realMs: number): number {
    try {
        const asked = Number(localStorage.getItem(`tarnwick.test.${name}Ms`));
        if (Number.isFinite(asked) && asked >= 100 && asked < realMs) return asked;
    } catch {
        // No storage here: the real wait.
    }
    return realMs;
}

// What the page shows a browser test of its inner state (the audio graph's gain, its context):
// a function under `window.__tarnwickProbe[name]`, set only when the tab's local storage has
// `tarnwick.test.probe` = "1", so a page nobody tests carries nothing.
export function testProbe(name: string, read: () => unknown): void {
    try {
        if (localStorage.getItem('tarnwick.test.probe') !== '1') return;
    } catch {
        return;
    }
    const holder = window as unknown as { __tarnwickProbe?: Record<string, () => unknown> };
    holder.__tarnwickProbe ??= {};
    holder.__tarnwickProbe[name] = read;
}
