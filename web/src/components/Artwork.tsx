// Covers. The artwork route wants the session's bearer, which an <img src> cannot send, so a
// cover is fetched as a blob when its tile comes into view and shown through an object URL.
// Object URLs are kept in a bounded cache; the oldest are released.
import { useEffect, useRef, useState } from 'preact/hooks';
import { url } from '../api';
import { artwork } from '../api/media';

const cacheLimit = 400;
const cache = new Map<string, Promise<string | null>>();
const parallel = 6;
let running = 0;
const waiting: Array<() => void> = [];

function slot(): Promise<void> {
    if (running < parallel) {
        running++;
        return Promise.resolve();
    }
    return new Promise((resolve) => waiting.push(() => resolve()));
}

function release(): void {
    const next = waiting.shift();
    if (next) next();
    else running--;
}

function fetchCover(key: string): Promise<string | null> {
    const known = cache.get(key);
    if (known) {
        cache.delete(key);
        cache.set(key, known); // most recent last
        return known;
    }
    const loading = (async () => {
        await slot();
        try {
            const response = await artwork(key);
            return URL.createObjectURL(await response.blob());
        } catch {
            cache.delete(key);
            return null;
        } finally {
            release();
        }
    })();
    cache.set(key, loading);
    while (cache.size > cacheLimit) {
        const [oldest, value] = cache.entries().next().value as [string, Promise<string | null>];
        cache.delete(oldest);
        void value.then((u) => u && URL.revokeObjectURL(u));
    }
    return loading;
}

let observer: IntersectionObserver | null = null;
const onVisible = new WeakMap<Element, () => void>();

function observe(element: Element, callback: () => void): () => void {
    if (typeof IntersectionObserver === 'undefined') {
        callback();
        return () => {};
    }
    observer ??= new IntersectionObserver(
        (entries) => {
            for (const entry of entries) {
                if (!entry.isIntersecting) continue;
                const cb = onVisible.get(entry.target);
                observer!.unobserve(entry.target);
                onVisible.delete(entry.target);
                cb?.();
            }
        },
        { rootMargin: '200px' },
    );
    onVisible.set(element, callback);
    observer.observe(element);
    return () => {
        observer?.unobserve(element);
        onVisible.delete(element);
    };
}

interface ArtworkProps {
    /** An artwork hash or the id of something that carries one; null shows the placeholder. */
    artwork: string | null | undefined;
    /** A public address (a share's coverUrl) used as is, without a bearer. */
    publicSrc?: string;
    size: number;
    alt?: string;
    class?: string;
}

export function Artwork({ artwork, publicSrc, size, alt = '', class: className }: ArtworkProps) {
    const box = useRef<HTMLSpanElement>(null);
    const [src, setSrc] = useState<string | null>(null);
    useEffect(() => {
        setSrc(null);
        if (publicSrc || !artwork || !box.current) return;
        let live = true;
        const stop = observe(box.current, () => {
            void fetchCover(artwork).then((u) => live && setSrc(u));
        });
        return () => {
            live = false;
            stop();
        };
    }, [artwork, publicSrc]);
    const shown = publicSrc ? url(publicSrc) : src;
    return (
        <span
            ref={box}
            class={'artwork ' + (className ?? '')}
            aria-hidden={alt ? undefined : 'true'}
        >
            {shown ? (
                <img
                    src={shown}
                    alt={alt}
                    width={size}
                    height={size}
                    loading="lazy"
                    decoding="async"
                />
            ) : (
                <span
                    class="artwork-placeholder"
                    role={alt ? 'img' : undefined}
                    aria-label={alt || undefined}
                >
                    <svg viewBox="0 0 24 24" aria-hidden="true">
                        <circle
                            cx="12"
                            cy="12"
                            r="9"
                            fill="none"
                            stroke="currentColor"
                            stroke-width="1.5"
                        />
                        <circle cx="12" cy="12" r="2.5" fill="currentColor" />
                    </svg>
                </span>
            )}
        </span>
    );
}
