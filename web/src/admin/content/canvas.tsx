// The canvas of the track that plays: a silent loop behind the player, paused with the music and
// never drawn when the system asks for reduced motion. Part of the first load (the player shows
// it), so it stays small: one ticket request per track where a library takes canvases,
// remembered for a while.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { session } from '../../api';
import { canvasTicket } from '../../api/content';
import { listLibraries } from '../../api/libraries';
import { t } from '../../i18n';
import { href } from '../../router';
import { currentSong, isPlaying, source } from '../../player/engine';
import { ticketAddress } from './common-ticket';

const reducedMotion = signal(false);
if (typeof matchMedia === 'function') {
    const query = matchMedia('(prefers-reduced-motion: reduce)');
    reducedMotion.value = query.matches;
    query.addEventListener?.('change', (e) => (reducedMotion.value = e.matches));
}

interface Known {
    address: string | null;
    until: number;
}

const known = new Map<string, Known>();
const keptTracks = 200;
// A track without a canvas is asked about again after this long (one may be placed meanwhile).
const noCanvasKeptMs = 10 * 60_000;

// Canvases are off until an operator opens a library to them, so most servers have none: the
// libraries are read (again every few minutes) and no track is asked about where none can be.
const librariesKeptMs = 5 * 60_000;
let libraries: { user: string; until: number; open: Promise<Set<string>> } | null = null;

function canvasLibraries(): Promise<Set<string>> {
    const user = session.value?.user.id ?? '';
    if (!libraries || libraries.user !== user || libraries.until <= Date.now()) {
        const open = listLibraries().then(
            (list) => new Set(list.filter((l) => l.accepts_canvas).map((l) => l.id)),
            () => new Set<string>(),
        );
        libraries = { user, until: Date.now() + librariesKeptMs, open };
    }
    return libraries.open;
}

async function canvasOf(trackId: string, libraryId: string | undefined): Promise<string | null> {
    const hit = known.get(trackId);
    if (hit && hit.until > Date.now()) return hit.address;
    const open = await canvasLibraries();
    if (open.size === 0 || (libraryId !== undefined && !open.has(libraryId))) return null;
    let entry: Known;
    try {
        const ticket = await canvasTicket(trackId);
        // A minute of margin, so a loop never starts on a ticket about to lapse.
        entry = { address: ticketAddress(ticket.url), until: ticket.expires_at - 60_000 };
    } catch (e) {
        if ((e as { status?: number }).status !== 404) return null;
        entry = { address: null, until: Date.now() + noCanvasKeptMs };
    }
    known.delete(trackId);
    known.set(trackId, entry);
    while (known.size > keptTracks) known.delete(known.keys().next().value as string);
    return entry.address;
}

// Bumped when a canvas was placed or removed here, so the player asks again at once.
const revision = signal(0);

/** Forgets what is known of a track's canvas, after it was placed or removed here. */
export function forgetCanvas(trackId: string): void {
    known.delete(trackId);
    libraries = null;
    revision.value++;
}

export function CanvasBackdrop() {
    const song = currentSong.value;
    const trackId = song && source.value.kind !== 'share' && !reducedMotion.value ? song.id : null;
    // Songs from the catalogue carry their library; one restored from elsewhere may not.
    const carried = (song as { library_id?: unknown } | null)?.library_id;
    const libraryId = typeof carried === 'string' ? carried : undefined;
    const [address, setAddress] = useState<string | null>(null);
    const video = useRef<HTMLVideoElement>(null);
    const asked = revision.value;
    useEffect(() => {
        setAddress(null);
        if (!trackId) return;
        let live = true;
        void canvasOf(trackId, libraryId).then((a) => live && setAddress(a));
        return () => {
            live = false;
        };
    }, [trackId, asked]);
    const playing = isPlaying.value;
    useEffect(() => {
        const el = video.current;
        if (!el) return;
        if (playing) el.play().catch(() => {});
        else el.pause();
    }, [playing, address]);
    if (!trackId || !address) return null;
    return (
        <div class="adm-c-backdrop" aria-hidden="true">
            <video ref={video} src={address} muted loop playsInline preload="auto" />
        </div>
    );
}

/** In the player: the way to the music video of the track that plays, when it has one. */
export function ClipLink() {
    const song = currentSong.value as { id: string; title: string; clip?: unknown } | null;
    if (!song || !song.clip || source.value.kind === 'share') return null;
    return (
        <a
            class="tw-player__button"
            href={href('content', 'track', song.id)}
            aria-label={t('Music video of {title}', { title: song.title })}
        >
            <svg
                class="tw-icon"
                viewBox="0 0 24 24"
                width="24"
                height="24"
                aria-hidden="true"
                focusable="false"
            >
                <rect
                    x="3"
                    y="5"
                    width="14"
                    height="14"
                    rx="2"
                    fill="none"
                    stroke="currentColor"
                    stroke-width="2"
                />
                <path d="M17 10l4-3v10l-4-3z" fill="currentColor" />
            </svg>
        </a>
    );
}
