// Navigation icons of the listener's pages, in the line style of the client's own icons.
const line = {
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': 2,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
} as const;

function Icon({ d }: { d: string }) {
    return (
        <svg
            class="icon"
            viewBox="0 0 24 24"
            width="20"
            height="20"
            aria-hidden="true"
            focusable="false"
        >
            <path {...line} d={d} />
        </svg>
    );
}

export const PlaylistIcon = () => <Icon d="M3 6h12M3 12h12M3 18h7M17 18a2 2 0 1 0 4 0V8l-4 1" />;
export const DiscoverIcon = () => (
    <Icon d="M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM15.5 8.5l-2 5-5 2 2-5z" />
);
export const HistoryIcon = () => <Icon d="M3 12a9 9 0 1 0 3-6.7M3 4v5h5M12 7v5l3 2" />;
export const StatsIcon = () => <Icon d="M4 20V10M10 20V4M16 20v-7M22 20H2" />;
export const BookmarkIcon = () => <Icon d="M6 3h12v18l-6-4-6 4z" />;
export const LyricsIcon = () => <Icon d="M4 6h16M4 11h10M4 16h13M18 13v6" />;
