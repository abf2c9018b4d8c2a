// The player's icons, drawn for it: 24-unit squares in the current text colour, hidden from
// assistive technology (every button carries its own name).
import type { ComponentChildren } from 'preact';

function Icon({ children }: { children: ComponentChildren }) {
    return (
        <svg
            class="tw-icon"
            viewBox="0 0 24 24"
            width="24"
            height="24"
            aria-hidden="true"
            focusable="false"
        >
            {children}
        </svg>
    );
}

export const PlayIcon = () => (
    <Icon>
        <path
            d="M8 5.5v13a.5.5 0 0 0 .77.42l10-6.5a.5.5 0 0 0 0-.84l-10-6.5A.5.5 0 0 0 8 5.5z"
            fill="currentColor"
        />
    </Icon>
);

export const PauseIcon = () => (
    <Icon>
        <rect x="6.5" y="5" width="4" height="14" rx="1" fill="currentColor" />
        <rect x="13.5" y="5" width="4" height="14" rx="1" fill="currentColor" />
    </Icon>
);

export const StopIcon = () => (
    <Icon>
        <rect x="6.5" y="6.5" width="11" height="11" rx="1.5" fill="currentColor" />
    </Icon>
);

export const NextIcon = () => (
    <Icon>
        <path
            d="M6 6.2v11.6a.5.5 0 0 0 .78.41L15 12.4a.5.5 0 0 0 0-.8L6.78 5.8A.5.5 0 0 0 6 6.2z"
            fill="currentColor"
        />
        <rect x="16" y="6" width="2.5" height="12" rx="1" fill="currentColor" />
    </Icon>
);

export const PreviousIcon = () => (
    <Icon>
        <path
            d="M18 6.2v11.6a.5.5 0 0 1-.78.41L9 12.4a.5.5 0 0 1 0-.8l8.22-5.8A.5.5 0 0 1 18 6.2z"
            fill="currentColor"
        />
        <rect x="5.5" y="6" width="2.5" height="12" rx="1" fill="currentColor" />
    </Icon>
);

export const ShuffleIcon = () => (
    <Icon>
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
    <Icon>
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
    <Icon>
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

export const QueueIcon = () => (
    <Icon>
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
    <Icon>
        <path
            d="M8 7h8M8 12h8M8 17h8"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
        />
    </Icon>
);

export const RemoveIcon = () => (
    <Icon>
        <path
            d="m7 7 10 10M17 7 7 17"
            stroke="currentColor"
            stroke-width="1.8"
            stroke-linecap="round"
        />
    </Icon>
);

export const NoteIcon = () => (
    <Icon>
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
