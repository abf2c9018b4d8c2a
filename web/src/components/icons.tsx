// The client's one icon set: 24-unit grid, drawn in the current colour, always decorative (the
// control that holds one carries the accessible name). The player's controls are drawn larger
// and filled (`player`), in the `tw-icon` class its own style sheet sizes.
import type { ComponentChildren } from 'preact';

function Icon({
    children,
    class: className,
    player = false,
}: {
    children: ComponentChildren;
    class?: string;
    player?: boolean;
}) {
    const size = player ? '24' : '20';
    return (
        <svg
            class={player ? 'tw-icon' : 'icon ' + (className ?? '')}
            viewBox="0 0 24 24"
            width={size}
            height={size}
            aria-hidden="true"
            focusable="false"
        >
            {children}
        </svg>
    );
}

const line = {
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': 2,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
} as const;

export const PlayIcon = () => (
    <Icon>
        <path d="M7 4.5v15l12-7.5z" fill="currentColor" />
    </Icon>
);
export const ShuffleIcon = () => (
    <Icon>
        <path {...line} d="M3 7h4l10 10h4M17 21l4-4-4-4M3 17h4l3-3M14 10l3-3h4M17 3l4 4-4 4" />
    </Icon>
);
export const QueueAddIcon = () => (
    <Icon>
        <path {...line} d="M3 6h12M3 12h12M3 18h8M18 15v6M15 18h6" />
    </Icon>
);
export const PlayNextIcon = () => (
    <Icon>
        <path {...line} d="M3 6h12M3 12h8M14 12l6 4-6 4z" />
    </Icon>
);
export const StarIcon = ({ filled }: { filled: boolean }) => (
    <Icon class={filled ? 'filled' : ''}>
        <path
            {...line}
            fill={filled ? 'currentColor' : 'none'}
            d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z"
        />
    </Icon>
);
export const MenuIcon = () => (
    <Icon>
        <path {...line} d="M4 6h16M4 12h16M4 18h16" />
    </Icon>
);
export const CloseIcon = () => (
    <Icon>
        <path {...line} d="M6 6l12 12M18 6L6 18" />
    </Icon>
);
export const SearchIcon = () => (
    <Icon>
        <circle {...line} cx="11" cy="11" r="6.5" />
        <path {...line} d="M16 16l4.5 4.5" />
    </Icon>
);
export const ShareIcon = () => (
    <Icon>
        <circle {...line} cx="6" cy="12" r="2.5" />
        <circle {...line} cx="18" cy="6" r="2.5" />
        <circle {...line} cx="18" cy="18" r="2.5" />
        <path {...line} d="M8.2 10.8l7.6-3.6M8.2 13.2l7.6 3.6" />
    </Icon>
);
export const AlbumIcon = () => (
    <Icon>
        <rect {...line} x="3" y="3" width="18" height="18" rx="2" />
        <circle {...line} cx="12" cy="12" r="3" />
    </Icon>
);
export const ArtistIcon = () => (
    <Icon>
        <circle {...line} cx="12" cy="8" r="4" />
        <path {...line} d="M4 21c1-4 4.5-6 8-6s7 2 8 6" />
    </Icon>
);
export const SongIcon = () => (
    <Icon>
        <path {...line} d="M9 18V5l11-2v13" />
        <circle {...line} cx="6.5" cy="18" r="2.5" />
        <circle {...line} cx="17.5" cy="16" r="2.5" />
    </Icon>
);
export const GenreIcon = () => (
    <Icon>
        <path {...line} d="M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z" />
    </Icon>
);
export const RandomIcon = () => (
    <Icon>
        <rect {...line} x="3" y="3" width="18" height="18" rx="3" />
        <circle cx="8" cy="8" r="1.5" fill="currentColor" />
        <circle cx="16" cy="16" r="1.5" fill="currentColor" />
        <circle cx="12" cy="12" r="1.5" fill="currentColor" />
    </Icon>
);
export const HeartIcon = () => (
    <Icon>
        <path {...line} d="M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z" />
    </Icon>
);
export const QueueIcon = () => (
    <Icon>
        <path {...line} d="M4 6h16M4 12h16M4 18h10" />
    </Icon>
);
export const SignOutIcon = () => (
    <Icon>
        <path {...line} d="M15 4h4v16h-4M10 16l4-4-4-4M14 12H4" />
    </Icon>
);

// Navigation of the listener pages and the account.
export const PodcastIcon = () => (
    <Icon>
        <rect {...line} x="9" y="3" width="6" height="11" rx="3" />
        <path {...line} d="M5 11a7 7 0 0 0 14 0M12 18v3M9 21h6" />
    </Icon>
);
export const RadioIcon = () => (
    <Icon>
        <circle {...line} cx="12" cy="12" r="2" />
        <path
            {...line}
            d="M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7M5.6 5.6a9 9 0 0 0 0 12.8M18.4 5.6a9 9 0 0 1 0 12.8"
        />
    </Icon>
);
export const NowPlayingIcon = () => (
    <Icon>
        <path {...line} d="M4 14v4M8 10v8M12 6v12M16 9v9M20 12v6" />
    </Icon>
);
export const AccountIcon = () => (
    <Icon>
        <circle {...line} cx="12" cy="12" r="9" />
        <circle {...line} cx="12" cy="10" r="3" />
        <path {...line} d="M6.5 18.5c1.2-2 3.2-3 5.5-3s4.3 1 5.5 3" />
    </Icon>
);
export const PlaylistIcon = () => (
    <Icon>
        <path {...line} d="M3 6h12M3 12h12M3 18h7M17 18a2 2 0 1 0 4 0V8l-4 1" />
    </Icon>
);
export const DiscoverIcon = () => (
    <Icon>
        <path {...line} d="M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM15.5 8.5l-2 5-5 2 2-5z" />
    </Icon>
);
export const HistoryIcon = () => (
    <Icon>
        <path {...line} d="M3 12a9 9 0 1 0 3-6.7M3 4v5h5M12 7v5l3 2" />
    </Icon>
);
export const StatsIcon = () => (
    <Icon>
        <path {...line} d="M4 20V10M10 20V4M16 20v-7M22 20H2" />
    </Icon>
);
export const BookmarkIcon = () => (
    <Icon>
        <path {...line} d="M6 3h12v18l-6-4-6 4z" />
    </Icon>
);
export const LyricsIcon = () => (
    <Icon>
        <path {...line} d="M4 6h16M4 11h10M4 16h13M18 13v6" />
    </Icon>
);

// The player's controls.
export const TransportPlayIcon = () => (
    <Icon player>
        <path
            d="M8 5.5v13a.5.5 0 0 0 .77.42l10-6.5a.5.5 0 0 0 0-.84l-10-6.5A.5.5 0 0 0 8 5.5z"
            fill="currentColor"
        />
    </Icon>
);

export const PauseIcon = () => (
    <Icon player>
        <rect x="6.5" y="5" width="4" height="14" rx="1" fill="currentColor" />
        <rect x="13.5" y="5" width="4" height="14" rx="1" fill="currentColor" />
    </Icon>
);

export const StopIcon = () => (
    <Icon player>
        <rect x="6.5" y="6.5" width="11" height="11" rx="1.5" fill="currentColor" />
    </Icon>
);

export const NextIcon = () => (
    <Icon player>
        <path
            d="M6 6.2v11.6a.5.5 0 0 0 .78.41L15 12.4a.5.5 0 0 0 0-.8L6.78 5.8A.5.5 0 0 0 6 6.2z"
            fill="currentColor"
        />
        <rect x="16" y="6" width="2.5" height="12" rx="1" fill="currentColor" />
    </Icon>
);

export const PreviousIcon = () => (
    <Icon player>
        <path
            d="M18 6.2v11.6a.5.5 0 0 1-.78.41L9 12.4a.5.5 0 0 1 0-.8l8.22-5.8A.5.5 0 0 1 18 6.2z"
            fill="currentColor"
        />
        <rect x="5.5" y="6" width="2.5" height="12" rx="1" fill="currentColor" />
    </Icon>
);

export const TransportShuffleIcon = () => (
    <Icon player>
        <path
            d="M4 7h3.5c2 0 3 1 4.2 2.8l1.6 2.4C14.5 14 15.5 17 18 17h1.5M4 17h3.5c1.4 0 2.3-.5 3-1.3M13.5 8.3c.7-.8 1.6-1.3 3-1.3h3"
            fill="none"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
        />
        <path
            d="M18 4.5 20.5 7 18 9.5M18 14.5l2.5 2.5-2.5 2.5"
            fill="none"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
            stroke-linejoin="round"
        />
    </Icon>
);

export const RepeatIcon = ({ one }: { one: boolean }) => (
    <Icon player>
        <path
            d="M5 11V9.5A2.5 2.5 0 0 1 7.5 7H18m0 0-2.5-2.5M18 7l-2.5 2.5M19 13v1.5a2.5 2.5 0 0 1-2.5 2.5H6m0 0 2.5 2.5M6 17l2.5-2.5"
            fill="none"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
            stroke-linejoin="round"
        />
        {one ? (
            <text
                x="12"
                y="14.6"
                text-anchor="middle"
                font-size="7"
                font-weight="700"
                fill="currentColor"
            >
                1
            </text>
        ) : null}
    </Icon>
);

export const VolumeIcon = ({ level }: { level: 'off' | 'low' | 'high' }) => (
    <Icon player>
        <path d="M4 9.5v5h3.5L12 18.5v-13L7.5 9.5H4z" fill="currentColor" />
        {level === 'off' ? (
            <path
                d="m15.5 9.5 5 5m0-5-5 5"
                stroke="currentColor"
                stroke-width="1.8"
                stroke-linecap="round"
            />
        ) : (
            <path
                d="M15 9.2a4 4 0 0 1 0 5.6"
                fill="none"
                stroke="currentColor"
                stroke-width="1.8"
                stroke-linecap="round"
            />
        )}
        {level === 'high' ? (
            <path
                d="M17.5 6.5a7.5 7.5 0 0 1 0 11"
                fill="none"
                stroke="currentColor"
                stroke-width="1.8"
                stroke-linecap="round"
            />
        ) : null}
    </Icon>
);

export const TransportQueueIcon = () => (
    <Icon player>
        <path
            d="M4 6.5h12M4 11h12M4 15.5h7"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
        />
        <path d="M15 14v6l5-3-5-3z" fill="currentColor" />
    </Icon>
);

export const HandleIcon = () => (
    <Icon player>
        <path
            d="M8 7h8M8 12h8M8 17h8"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
        />
    </Icon>
);

export const RemoveIcon = () => (
    <Icon player>
        <path
            d="m7 7 10 10M17 7 7 17"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
        />
    </Icon>
);

export const NoteIcon = () => (
    <Icon player>
        <path
            d="M10 17.5V6l9-2v11.5"
            fill="none"
            stroke="currentColor"
            stroke-width="1.6"
            stroke-linejoin="round"
        />
        <circle cx="7.5" cy="17.5" r="2.5" fill="currentColor" />
        <circle cx="16.5" cy="15.5" r="2.5" fill="currentColor" />
    </Icon>
);
