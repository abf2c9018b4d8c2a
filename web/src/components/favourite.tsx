// Stars and ratings wherever a song, album or artist appears. The last value set in this page
// wins over what an older answer still says, so every copy of an item on screen agrees.
import { signal, type Signal } from '@preact/signals';
import { setFavourite, setRating as setRatingCall } from '../api/user-data';
import { t } from '../i18n';
import type { EntityType } from '../types';
import { StarIcon } from './icons';
import { notifyError } from './ui';

const starred = signal(new Map<string, boolean>());
const rated = signal(new Map<string, number>());

const key = (type: EntityType, id: string) => type + ':' + id;

export function isStarred(type: EntityType, id: string, fromServer: boolean): boolean {
    return starred.value.get(key(type, id)) ?? fromServer;
}

export function ratingOf(
    type: EntityType,
    id: string,
    fromServer: number | null | undefined,
): number {
    return rated.value.get(key(type, id)) ?? fromServer ?? 0;
}

// One write an item at a time. A choice made while the last one is on its way is sent once that
// one has landed, and only the newest of several: sent at once, quick choices could reach the
// server in another order than they were made (a loaded server, another connection), which kept
// an older one. While an item's write is on its way, what the sync feed says of it is an older
// state this page's next write replaces, and is not shown.
type Write<T> = { wanted: T; landed: T | undefined };

function lastChoiceWins<T>(values: Signal<Map<string, T>>) {
    const writing = new Map<string, Write<T>>();
    return {
        writing: (k: string) => writing.has(k),
        async set(k: string, value: T, send: (value: T) => Promise<unknown>): Promise<void> {
            const landed = values.value.get(k);
            values.value = new Map(values.value).set(k, value);
            const current = writing.get(k);
            if (current) {
                current.wanted = value;
                return;
            }
            const write: Write<T> = { wanted: value, landed };
            writing.set(k, write);
            try {
                for (;;) {
                    const sent = write.wanted;
                    await send(sent);
                    write.landed = sent;
                    if (write.wanted === sent) break;
                }
            } catch (error) {
                // Back to what the server holds: the last choice that landed.
                const back = new Map(values.value);
                if (write.landed === undefined) back.delete(k);
                else back.set(k, write.landed);
                values.value = back;
                notifyError(error);
            } finally {
                writing.delete(k);
            }
        },
    };
}

const starWrites = lastChoiceWins(starred);
const ratingWrites = lastChoiceWins(rated);

export function setStar(type: EntityType, id: string, on: boolean): Promise<void> {
    return starWrites.set(key(type, id), on, (value) => setFavourite(type, id, value));
}

export function setRating(type: EntityType, id: string, rating: number): Promise<void> {
    return ratingWrites.set(key(type, id), rating, (value) =>
        setRatingCall(type, id, { rating: value }),
    );
}

interface Item {
    type: EntityType;
    id: string;
    name: string;
}

export function StarButton({
    type,
    id,
    name,
    starredAt,
}: Item & { starredAt: number | null | undefined }) {
    const on = isStarred(type, id, starredAt != null);
    return (
        <button
            type="button"
            class={'icon-button star' + (on ? ' on' : '')}
            aria-pressed={on}
            aria-label={t('Star {name}', { name })}
            title={on ? t('Starred') : t('Star')}
            onClick={(e) => {
                e.stopPropagation();
                void setStar(type, id, !on);
            }}
        >
            <StarIcon filled={on} />
        </button>
    );
}

/**
 * Five choices as one radio group: one Tab stop (the current rating, else the first), the arrow
 * keys move along it and rate, and choosing the current rating again clears it.
 */
export function RatingControl({
    type,
    id,
    name,
    rating,
}: Item & { rating: number | null | undefined }) {
    const current = ratingOf(type, id, rating);
    const choose = (n: number, focus?: HTMLElement | null) => {
        void setRating(type, id, n);
        focus?.focus();
    };
    const onKey = (e: KeyboardEvent) => {
        const from = current || 0;
        let next: number | null = null;
        if (e.key === 'ArrowRight' || e.key === 'ArrowUp') next = Math.min(5, from + 1);
        else if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') next = Math.max(1, from - 1);
        else if (e.key === 'Home') next = 1;
        else if (e.key === 'End') next = 5;
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        const group = e.currentTarget as HTMLElement;
        choose(next, group.querySelectorAll<HTMLElement>('[role="radio"]')[next - 1]);
    };
    return (
        <span
            class="rating"
            role="radiogroup"
            aria-label={
                current
                    ? t('Rating of {name}: {rating} of 5', { name, rating: current })
                    : t('Rating of {name}: none', { name })
            }
            onKeyDown={onKey}
        >
            {[1, 2, 3, 4, 5].map((n) => (
                <button
                    type="button"
                    key={n}
                    role="radio"
                    class={'rating-dot' + (n <= current ? ' on' : '')}
                    aria-label={t('Rate {rating} of 5', { rating: n })}
                    aria-checked={n === current}
                    tabIndex={n === (current || 1) ? 0 : -1}
                    onClick={(e) => {
                        e.stopPropagation();
                        choose(n === current ? 0 : n);
                    }}
                >
                    <span aria-hidden="true">{n <= current ? '★' : '☆'}</span>
                </button>
            ))}
        </span>
    );
}

/** A star or rating changed elsewhere (another device, a Subsonic player): every copy shows it. */
export function applyRemote(
    type: EntityType,
    id: string,
    change: { starred?: boolean; rating?: number },
): void {
    const k = key(type, id);
    if (change.starred !== undefined && !starWrites.writing(k)) {
        starred.value = new Map(starred.value).set(k, change.starred);
    }
    if (change.rating !== undefined && !ratingWrites.writing(k)) {
        rated.value = new Map(rated.value).set(k, change.rating);
    }
}
