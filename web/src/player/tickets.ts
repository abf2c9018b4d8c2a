import { api } from '../api';

// Stream tickets: a ticket is a short-lived address that plays one track without a credential
// in the URL. The player asks for the current track's ticket and, ahead of time, the next
// one's, so a change of track does not wait for a round trip; a ticket this close to its
// expiry is not used for a new stream.
export const TICKET_MARGIN_MS = 60_000;

interface TicketAnswer {
    url: string;
    expires_at: number;
}

export interface Ticket {
    path: string;
    // On this browser's clock.
    usableUntil: number;
}

interface Held {
    ticket: Promise<Ticket>;
    // Known once the answer arrives; until then the promise is shared.
    usableUntil: number | null;
}

const held = new Map<string, Held>();
// Only the tickets of the few tracks around the current one are worth keeping.
const MAX_HELD = 8;

// The ticket's address must be a path on this server, never an absolute or protocol-relative
// address handed back by something in between.
export function isServerPath(path: string): boolean {
    return path.startsWith('/') && !path.startsWith('//') && !path.includes('\\');
}

function fetchTicket(trackId: string): Held {
    const asked = Date.now();
    const entry: Held = { ticket: Promise.resolve(null as unknown as Ticket), usableUntil: null };
    entry.ticket = api<TicketAnswer>(`/api/v2/tracks/${encodeURIComponent(trackId)}/stream-ticket`, {
        method: 'POST',
    }).then(
        (answer) => {
            if (!answer || typeof answer.url !== 'string' || !isServerPath(answer.url)) {
                throw new Error('The server gave a stream address that is not its own.');
            }
            // Measured from when it was asked, as a lifetime, so a browser clock set differently
            // from the server's does not matter.
            const lifetime = Math.max(0, Number(answer.expires_at) - asked);
            // A server set to very short tickets still gets some use out of each.
            const usableUntil = asked + lifetime - Math.min(TICKET_MARGIN_MS, lifetime / 4);
            entry.usableUntil = usableUntil;
            return { path: answer.url, usableUntil };
        },
        (err) => {
            if (held.get(trackId) === entry) held.delete(trackId);
            throw err;
        },
    );
    return entry;
}

// A ticket for the track good for at least the margin from now.
export function ticketFor(trackId: string): Promise<Ticket> {
    const have = held.get(trackId);
    if (have && (have.usableUntil === null || have.usableUntil > Date.now())) {
        return have.ticket;
    }
    const entry = fetchTicket(trackId);
    held.delete(trackId);
    held.set(trackId, entry);
    while (held.size > MAX_HELD) {
        const oldest = held.keys().next().value as string;
        held.delete(oldest);
    }
    return entry.ticket;
}

// Fetched ahead; a failure here is retried when the track actually plays.
export function prefetchTicket(trackId: string): void {
    ticketFor(trackId).catch(() => undefined);
}

// The stream was refused (the ticket expired while paused, or the instance key changed).
export function dropTicket(trackId: string): void {
    held.delete(trackId);
}
