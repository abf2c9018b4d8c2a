import { streamTicket } from '../api/media';
import { t } from '../i18n';

// Stream tickets: a ticket is a short-lived address that plays one track without a credential
// in the URL. The player asks for the current track's ticket and, ahead of time, the next
// one's, so a change of track does not wait for a round trip; a ticket this close to its
// expiry is not used for a new stream.
export const TICKET_MARGIN_MS = 60_000;
// Only the tickets of the few tracks around the current one are worth keeping.
export const MAX_HELD = 8;

export interface TicketAnswer {
    url: string;
    expires_at: number;
    // The server's clock when it answered (its Date header), when known.
    server_now?: number;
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

// The ticket's address must be a path on this server, never an absolute or protocol-relative
// address handed back by something in between.
export function isServerPath(path: string): boolean {
    return path.startsWith('/') && !path.startsWith('//') && !path.includes('\\');
}

export class TicketCache {
    private held = new Map<string, Held>();

    constructor(
        private readonly ask: (trackId: string) => Promise<TicketAnswer>,
        private readonly now: () => number = Date.now,
    ) {}

    // A ticket for the track good for at least the margin from now; one request at a time
    // per track, shared by everyone asking meanwhile.
    get(trackId: string): Promise<Ticket> {
        const have = this.held.get(trackId);
        if (have && (have.usableUntil === null || have.usableUntil > this.now())) {
            return have.ticket;
        }
        const entry = this.fetch(trackId);
        this.held.delete(trackId);
        this.held.set(trackId, entry);
        while (this.held.size > MAX_HELD) {
            this.held.delete(this.held.keys().next().value as string);
        }
        return entry.ticket;
    }

    // The stream was refused (the ticket lapsed while paused, or the instance key changed).
    drop(trackId: string): void {
        this.held.delete(trackId);
    }

    clear(): void {
        this.held.clear();
    }

    get size(): number {
        return this.held.size;
    }

    private fetch(trackId: string): Held {
        const asked = this.now();
        const entry: Held = {
            ticket: Promise.resolve(null as unknown as Ticket),
            usableUntil: null,
        };
        entry.ticket = this.ask(trackId).then(
            (answer) => {
                if (!answer || typeof answer.url !== 'string' || !isServerPath(answer.url)) {
                    throw new Error(t('The server gave a stream address that is not its own.'));
                }
                // A lifetime measured on the server's clock where its answer says the time, so
                // a browser clock set differently does not matter; without it, on this one (a
                // ticket that lapses early all the same is refused and fetched again).
                const serverNow = Number.isFinite(answer.server_now)
                    ? (answer.server_now as number)
                    : asked;
                const lifetime = Math.max(0, Number(answer.expires_at) - serverNow);
                // A server set to very short tickets still gets some use out of each.
                const usableUntil = asked + lifetime - Math.min(TICKET_MARGIN_MS, lifetime / 4);
                entry.usableUntil = usableUntil;
                return { path: answer.url, usableUntil };
            },
            (err) => {
                if (this.held.get(trackId) === entry) this.held.delete(trackId);
                throw err;
            },
        );
        // A failed fetch is asked again next time rather than remembered.
        entry.ticket.catch(() => {
            if (this.held.get(trackId) === entry) this.held.delete(trackId);
        });
        return entry;
    }
}

const tickets = new TicketCache(async (trackId) => {
    const response = await streamTicket(trackId);
    const answer = (await response.json()) as TicketAnswer;
    const date = Date.parse(response.headers.get('date') ?? '');
    // The header counts whole seconds: the ticket is taken as that much older.
    return Number.isFinite(date) ? { ...answer, server_now: date + 1_000 } : answer;
});

export function ticketFor(trackId: string): Promise<Ticket> {
    return tickets.get(trackId);
}

// Fetched ahead; a failure here is retried when the track actually plays.
export function prefetchTicket(trackId: string): void {
    tickets.get(trackId).catch(() => undefined);
}

export function dropTicket(trackId: string): void {
    tickets.drop(trackId);
}

// Tickets speak for the account that asked; another account starts afresh.
export function clearTickets(): void {
    tickets.clear();
}
