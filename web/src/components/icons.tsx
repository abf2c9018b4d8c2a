// The client's own line icons (24-unit grid, current colour), always decorative: the control
// that holds one carries the accessible name.
import type { JSX } from 'preact';

function Icon({
    children,
    class: className,
}: {
    children: JSX.Element | JSX.Element[];
    class?: string;
}) {
    return (
        <svg
            class={'icon ' + (className ?? '')}
            viewBox="0 0 24 24"
            width="20"
            height="20"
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
