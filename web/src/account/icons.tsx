// Navigation icons of the listener pages (podcasts, radio, now playing, the account), drawn like
// the client's own: 24-unit grid, current colour, decorative.
import type { JSX } from 'preact';

function Icon({ children }: { children: JSX.Element | JSX.Element[] }) {
    return (
        <svg
            class="icon"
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
