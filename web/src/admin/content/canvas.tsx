// The canvas of the track that plays: a silent loop behind the player, paused with the music and
// never drawn when the system asks for reduced motion. Part of the first load (the player shows
// it), so it stays small: one ticket request per track, remembered for a while.
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../api';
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

async function canvasOf(trackId: string): Promise<string | null> {
  const hit = known.get(trackId);
  if (hit && hit.until > Date.now()) return hit.address;
  let entry: Known;
  try {
    const ticket = await api<{ url: string; expires_at: number }>(`/api/v2/tracks/${encodeURIComponent(trackId)}/canvas-ticket`, { method: 'POST' });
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
  revision.value++;
}

export function CanvasBackdrop() {
  const song = currentSong.value;
  const trackId = song && source.value.kind !== 'share' && !reducedMotion.value ? song.id : null;
  const [address, setAddress] = useState<string | null>(null);
  const video = useRef<HTMLVideoElement>(null);
  const asked = revision.value;
  useEffect(() => {
    setAddress(null);
    if (!trackId) return;
    let live = true;
    void canvasOf(trackId).then((a) => live && setAddress(a));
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
