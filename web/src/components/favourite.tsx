// Stars and ratings wherever a song, album or artist appears. The last value set in this page
// wins over what an older answer still says, so every copy of an item on screen agrees.
import { signal } from '@preact/signals';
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

export async function setStar(type: EntityType, id: string, on: boolean): Promise<void> {
    const k = key(type, id);
    const before = starred.value.get(k);
    starred.value = new Map(starred.value).set(k, on);
    try {
        await setFavourite(type, id, on);
    } catch (error) {
        const back = new Map(starred.value);
        if (before === undefined) back.delete(k);
        else back.set(k, before);
        starred.value = back;
        notifyError(error);
    }
}

export async function setRating(type: EntityType, id: string, rating: number): Promise<void> {
    const k = key(type, id);
    const before = rated.value.get(k);
    rated.value = new Map(rated.value).set(k, rating);
    try {
        await setRatingCall(type, id, { rating });
    } catch (error) {
        const back = new Map(rated.value);
        if (before === undefined) back.delete(k);
        else back.set(k, before);
        rated.value = back;
        notifyError(error);
    }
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
    if (change.starred !== undefined) starred.value = new Map(starred.value).set(k, change.starred);
    if (change.rating !== undefined) rated.value = new Map(rated.value).set(k, change.rating);
}
