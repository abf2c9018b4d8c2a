// Which line of a synced sheet is being sung: the last line that has started by now.
export interface TimedLine {
    start?: number | null;
    value: string;
}

/** The index of the line playing at `ms`, or -1 before the first line. Lines are in time order. */
export function activeLine(lines: TimedLine[], ms: number): number {
    let lo = 0;
    let hi = lines.length - 1;
    let found = -1;
    while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        const start = lines[mid]!.start ?? 0;
        if (start <= ms) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found;
}

export interface Sheet {
    synced: boolean;
    line: TimedLine[];
    lang: string;
    displayTitle: string;
    displayArtist?: string | null;
    source?: string | null;
}

/** The sheet to show: the first synced one with lines, else the first with any line. */
export function chooseSheet(sheets: Sheet[]): Sheet | null {
    return (
        sheets.find((s) => s.synced && s.line.length > 0) ??
        sheets.find((s) => s.line.length > 0) ??
        null
    );
}
