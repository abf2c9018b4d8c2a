import { muted, next, previous, seekBy, setMuted, setVolume, togglePlay, volume } from './engine';

// Keyboard shortcuts for the whole page: space plays or pauses, left and right seek, up and
// down change the volume, n and p go to the next and previous track, m mutes, and / goes to the
// search field. None of them fires while the person is typing in a field.

const SEEK_STEP_S = 5;
const LONG_SEEK_STEP_S = 30;
const VOLUME_STEP = 0.05;

export interface TargetLike {
    tagName?: string;
    isContentEditable?: boolean;
    getAttribute?(name: string): string | null;
    closest?(selector: string): unknown;
}

// Whether keys typed at this element belong to it: text fields, selects, editable content,
// and anything a widget's own keyboard handling owns (a slider, a list box).
export function ownsKeys(target: TargetLike | null): boolean {
    if (!target || !target.tagName) return false;
    const tag = target.tagName.toUpperCase();
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
    if (target.isContentEditable) return true;
    const role = target.getAttribute?.('role');
    if (
        role &&
        ['textbox', 'searchbox', 'combobox', 'slider', 'spinbutton', 'listbox', 'option'].includes(
            role,
        )
    ) {
        return true;
    }
    return Boolean(target.closest?.('[contenteditable=""], [contenteditable="true"]'));
}

// Space and Enter on a button or link activate it; the page must not also act on them.
function activates(target: TargetLike | null, key: string): boolean {
    if (key !== ' ' || !target || !target.tagName) return false;
    const tag = target.tagName.toUpperCase();
    return (
        tag === 'BUTTON' ||
        tag === 'A' ||
        tag === 'SUMMARY' ||
        target.getAttribute?.('role') === 'button'
    );
}

// The search field the library offers: the top bar's search box, by its id or its role.
export function focusSearch(): void {
    const find = () =>
        document.querySelector<HTMLInputElement>(
            '#search-input, [role="search"] input, input[type="search"], [role="searchbox"]',
        );
    const field = find();
    if (field) {
        field.focus();
        field.select?.();
        return;
    }
    // No field on this page: the search page has one.
    location.hash = '#/search';
    let tries = 0;
    const again = () => {
        const found = find();
        if (found) found.focus();
        else if (++tries < 20) requestAnimationFrame(again);
    };
    requestAnimationFrame(again);
}

// The action a key stands for, or null when it is not a shortcut.
export type Action =
    | 'toggle'
    | 'seek-back'
    | 'seek-forward'
    | 'volume-up'
    | 'volume-down'
    | 'next'
    | 'previous'
    | 'mute'
    | 'search';

export function actionFor(key: string): Action | null {
    switch (key) {
        case ' ':
        case 'k':
            return 'toggle';
        case 'ArrowLeft':
            return 'seek-back';
        case 'ArrowRight':
            return 'seek-forward';
        case 'ArrowUp':
            return 'volume-up';
        case 'ArrowDown':
            return 'volume-down';
        case 'n':
        case 'N':
            return 'next';
        case 'p':
        case 'P':
            return 'previous';
        case 'm':
            return 'mute';
        case '/':
            return 'search';
        default:
            return null;
    }
}

function onKey(event: KeyboardEvent): void {
    if (
        event.defaultPrevented ||
        event.ctrlKey ||
        event.metaKey ||
        event.altKey ||
        event.isComposing
    )
        return;
    const target = event.target as TargetLike | null;
    if (ownsKeys(target) || activates(target, event.key)) return;
    // A dialog open above the page keeps its keys.
    if (document.querySelector('dialog[open]')) return;
    const action = actionFor(event.key);
    if (!action) return;
    event.preventDefault();
    switch (action) {
        case 'toggle':
            togglePlay();
            break;
        case 'seek-back':
            seekBy(-(event.shiftKey ? LONG_SEEK_STEP_S : SEEK_STEP_S));
            break;
        case 'seek-forward':
            seekBy(event.shiftKey ? LONG_SEEK_STEP_S : SEEK_STEP_S);
            break;
        case 'volume-up':
            setVolume(volume.value + VOLUME_STEP);
            break;
        case 'volume-down':
            setVolume(volume.value - VOLUME_STEP);
            break;
        case 'next':
            next();
            break;
        case 'previous':
            previous();
            break;
        case 'mute':
            setMuted(!muted.value);
            break;
        case 'search':
            focusSearch();
            break;
    }
}

let installed = false;

export function installShortcuts(): void {
    if (installed) return;
    installed = true;
    document.addEventListener('keydown', onKey);
}
