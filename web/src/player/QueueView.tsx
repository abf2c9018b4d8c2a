import { useSignal } from '@preact/signals';
import { useLayoutEffect, useRef } from 'preact/hooks';
import {
    clearQueue,
    cycleRepeat,
    isPlaying,
    jump,
    moveEntry,
    queue,
    removeAt,
    shareCoverPath,
    toggleShuffle,
} from './engine';
import { Artwork } from '../components/Artwork';
import { REPEAT_NAMES, formatTime } from './PlayerBar';
import { HandleIcon, NoteIcon, RemoveIcon } from '../components/icons';
import type { Entry } from './queue';
import type { PlayerSong } from './song';
import { t, tn } from '../i18n';

// Rows drawn around the current track; a queue of thousands shows that stretch and counts
// the rest.
const SHOWN_AHEAD = 300;
const SHOWN_BEHIND = 50;

interface Drag {
    from: number;
    over: number;
    pointerId: number;
}

function Row({
    entry,
    index,
    current,
    drag,
    onHandleDown,
    onHandleKey,
}: {
    entry: Entry<PlayerSong>;
    index: number;
    current: boolean;
    drag: Drag | null;
    onHandleDown: (e: PointerEvent, index: number) => void;
    onHandleKey: (e: KeyboardEvent, index: number) => void;
}) {
    const song = entry.song;
    const shared = shareCoverPath(song);
    const dragging = drag?.from === index;
    const dropBefore = drag && drag.over === index && drag.from > index;
    const dropAfter = drag && drag.over === index && drag.from < index;
    const cls = ['tw-queue__row'];
    if (current) cls.push('tw-queue__row--current');
    if (dragging) cls.push('tw-queue__row--dragging');
    if (dropBefore) cls.push('tw-queue__row--drop-before');
    if (dropAfter) cls.push('tw-queue__row--drop-after');
    return (
        <li class={cls.join(' ')} data-index={index} aria-current={current ? 'true' : undefined}>
            <button
                type="button"
                class="tw-queue__handle"
                aria-label={t('Move {title}', { title: song.title })}
                aria-describedby="tw-queue-move-help"
                onPointerDown={(e) => onHandleDown(e, index)}
                onKeyDown={(e) => onHandleKey(e, index)}
            >
                <HandleIcon />
            </button>
            <span class="tw-queue__cover">
                {shared || song.artwork_hash ? (
                    <Artwork
                        artwork={song.artwork_hash}
                        publicSrc={shared ?? undefined}
                        size={40}
                    />
                ) : (
                    <NoteIcon />
                )}
            </span>
            <button
                type="button"
                class="tw-queue__song"
                aria-label={t('Play {title}', { title: song.title })}
                onClick={() => jump(index)}
            >
                <span class="tw-queue__title">{song.title}</span>
                <span class="tw-queue__artist">{song.artist ?? ''}</span>
            </button>
            <span class="tw-queue__duration">{formatTime(song.duration_ms / 1000)}</span>
            <button
                type="button"
                class="tw-queue__remove"
                aria-label={t('Remove {title}', { title: song.title })}
                onClick={() => removeAt(index)}
            >
                <RemoveIcon />
            </button>
        </li>
    );
}

// The #/queue page: what plays, what comes next, and the tools to change it.
export function QueueView() {
    const q = queue.value;
    const drag = useSignal<Drag | null>(null);
    const said = useSignal('');
    const listRef = useRef<HTMLOListElement>(null);
    // After a keyboard move the handle of the moved row keeps the focus.
    const refocus = useRef<number | null>(null);

    useLayoutEffect(() => {
        if (refocus.current === null || !listRef.current) return;
        const row = listRef.current.querySelector<HTMLElement>(
            `li[data-index="${refocus.current}"] .tw-queue__handle`,
        );
        refocus.current = null;
        row?.focus();
    });

    const rowAt = (x: number, y: number): number | null => {
        const hit = document.elementFromPoint(x, y)?.closest<HTMLElement>('li[data-index]');
        if (!hit || !listRef.current?.contains(hit)) return null;
        return Number(hit.dataset.index);
    };

    const onHandleDown = (e: PointerEvent, index: number) => {
        if (e.button !== 0) return;
        const handle = e.currentTarget as HTMLElement;
        handle.setPointerCapture(e.pointerId);
        drag.value = { from: index, over: index, pointerId: e.pointerId };
        const onMove = (m: PointerEvent) => {
            if (!drag.value || m.pointerId !== drag.value.pointerId) return;
            const over = rowAt(m.clientX, m.clientY);
            if (over !== null && over !== drag.value.over) drag.value = { ...drag.value, over };
        };
        const onEnd = (u: PointerEvent) => {
            handle.removeEventListener('pointermove', onMove);
            handle.removeEventListener('pointerup', onEnd);
            handle.removeEventListener('pointercancel', onEnd);
            const d = drag.value;
            drag.value = null;
            if (d && u.type === 'pointerup' && d.over !== d.from) {
                const title = queue.value.entries[d.from]?.song.title ?? '';
                moveEntry(d.from, d.over);
                said.value = t('{title} moved to position {place}.', { title, place: d.over + 1 });
            }
        };
        handle.addEventListener('pointermove', onMove);
        handle.addEventListener('pointerup', onEnd);
        handle.addEventListener('pointercancel', onEnd);
        e.preventDefault();
    };

    const onHandleKey = (e: KeyboardEvent, index: number) => {
        let to: number | null = null;
        if (e.key === 'ArrowUp') to = index - 1;
        else if (e.key === 'ArrowDown') to = index + 1;
        else if (e.key === 'Home') to = 0;
        else if (e.key === 'End') to = q.entries.length - 1;
        if (to === null) return;
        // The page's own arrow shortcuts must not act too.
        e.preventDefault();
        e.stopPropagation();
        if (to < 0 || to >= q.entries.length) return;
        const title = q.entries[index].song.title;
        refocus.current = to;
        moveEntry(index, to);
        said.value = t('{title} moved to position {place} of {count}.', {
            title,
            place: to + 1,
            count: q.entries.length,
        });
    };

    const totalS = q.entries.reduce((sum, e) => sum + Math.max(0, e.song.duration_ms) / 1000, 0);
    const shownStart = Math.max(0, q.current - SHOWN_BEHIND);
    const shownEnd = Math.min(q.entries.length, Math.max(0, q.current) + 1 + SHOWN_AHEAD);
    const rows = q.entries.slice(shownStart, shownEnd);
    const more = q.entries.length - shownEnd;
    const left = q.current >= 0 ? q.entries.length - q.current - 1 : q.entries.length;

    return (
        <section class="tw-queue" aria-labelledby="tw-queue-heading">
            <div class="tw-queue__head">
                <h1 id="tw-queue-heading">{t('Queue')}</h1>
                <p class="tw-queue__summary">
                    {q.entries.length === 0
                        ? t(
                              'The queue is empty. Play an album or a song, or add some to the queue.',
                          )
                        : tn(
                              '{count} track, {length} · {left} up next',
                              '{count} tracks, {length} · {left} up next',
                              q.entries.length,
                              {
                                  length: formatTime(totalS),
                                  left,
                              },
                          )}
                </p>
                <div class="tw-queue__tools">
                    <button
                        type="button"
                        class="tw-button"
                        aria-pressed={q.shuffle}
                        onClick={toggleShuffle}
                        disabled={q.entries.length === 0}
                    >
                        {t('Shuffle')}
                    </button>
                    <button type="button" class="tw-button" onClick={cycleRepeat}>
                        {REPEAT_NAMES[q.repeat]}
                    </button>
                    <button
                        type="button"
                        class="tw-button"
                        onClick={() => {
                            clearQueue();
                            said.value = isPlaying.value
                                ? t('The queue was cleared; the current track plays on.')
                                : t('The queue was cleared.');
                        }}
                        disabled={q.entries.length === 0}
                    >
                        {t('Clear queue')}
                    </button>
                </div>
            </div>
            <p id="tw-queue-move-help" class="tw-player-sr">
                {t('Drag to move, or use the up and down arrow keys.')}
            </p>
            {shownStart > 0 ? (
                <p class="tw-queue__more">
                    {t('{count} played before these.', { count: shownStart })}
                </p>
            ) : null}
            {rows.length > 0 ? (
                <ol
                    class="tw-queue__list"
                    ref={listRef}
                    aria-label={t('Tracks in the queue')}
                    start={shownStart + 1}
                >
                    {rows.map((entry, i) => (
                        <Row
                            key={entry.key}
                            entry={entry}
                            index={shownStart + i}
                            current={shownStart + i === q.current}
                            drag={drag.value}
                            onHandleDown={onHandleDown}
                            onHandleKey={onHandleKey}
                        />
                    ))}
                </ol>
            ) : null}
            {more > 0 ? (
                <p class="tw-queue__more">{t('And {count} more.', { count: more })}</p>
            ) : null}
            <div class="tw-player-sr" role="status" aria-live="polite">
                {said.value}
            </div>
        </section>
    );
}
