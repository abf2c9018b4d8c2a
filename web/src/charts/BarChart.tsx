// A bar chart drawn as SVG by our own code: bars in the accent colour, the axes and labels in
// the text colours of the theme (so light and dark both read), and the numbers as a table for
// screen readers beside the picture, which is itself hidden from them.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { number, t, tn } from '../i18n';
import { labelStride, niceTop, ticks } from './scale';

export interface Bar {
    label: string;
    value: number;
    /** Longer words for the table and the bar's tooltip. */
    title?: string;
}

interface Props {
    bars: Bar[];
    caption: string;
    valueName: string;
    format?: (v: number) => string;
}

export function BarChart({ bars, caption, valueName, format = (v) => number(v) }: Props) {
    // Drawn at the width it is shown at, so its text is never stretched.
    const figure = useRef<HTMLElement>(null);
    const [width, setWidth] = useState(720);
    useEffect(() => {
        const el = figure.current;
        if (!el || typeof ResizeObserver === 'undefined') return;
        const observer = new ResizeObserver(() =>
            setWidth(Math.max(240, Math.round(el.clientWidth))),
        );
        observer.observe(el);
        return () => observer.disconnect();
    }, []);
    const height = 220;
    const left = 44;
    const bottom = 28;
    const top = niceTop(Math.max(0, ...bars.map((b) => b.value)));
    const plotW = width - left - 8;
    const plotH = height - bottom - 8;
    const slot = bars.length ? plotW / bars.length : plotW;
    const stride = labelStride(bars.length, Math.floor(plotW / 64));
    return (
        <figure class="chart" ref={figure}>
            <svg
                viewBox={`0 0 ${width} ${height}`}
                width={width}
                height={height}
                role="presentation"
                aria-hidden="true"
                class="chart-svg"
            >
                {ticks(top).map((tick) => {
                    const y = 8 + plotH - (tick / top) * plotH;
                    return (
                        <g key={tick}>
                            <line x1={left} x2={width - 8} y1={y} y2={y} class="chart-grid" />
                            <text x={left - 6} y={y + 4} class="chart-label" text-anchor="end">
                                {format(tick)}
                            </text>
                        </g>
                    );
                })}
                {bars.map((b, i) => {
                    const h = (b.value / top) * plotH;
                    const x = left + i * slot + slot * 0.12;
                    return (
                        <g key={b.label + i}>
                            <rect
                                x={x}
                                y={8 + plotH - h}
                                width={Math.max(1, slot * 0.76)}
                                height={h}
                                class="chart-bar"
                                rx={2}
                            >
                                <title>{`${b.title ?? b.label}: ${format(b.value)}`}</title>
                            </rect>
                            {i % stride === 0 && (
                                <text
                                    x={x + slot * 0.38}
                                    y={height - 8}
                                    class="chart-label"
                                    text-anchor="middle"
                                >
                                    {b.label}
                                </text>
                            )}
                        </g>
                    );
                })}
            </svg>
            <figcaption>{caption}</figcaption>
            <table class="visually-hidden">
                <caption>{caption}</caption>
                <thead>
                    <tr>
                        <th scope="col">{t('When')}</th>
                        <th scope="col">{valueName}</th>
                    </tr>
                </thead>
                <tbody>
                    {bars.map((b, i) => (
                        <tr key={i}>
                            <th scope="row">{b.title ?? b.label}</th>
                            <td>{format(b.value)}</td>
                        </tr>
                    ))}
                </tbody>
            </table>
        </figure>
    );
}

/** A ranked list with a bar behind each count, the count also written out. */
export function RankBars({
    items,
    label,
}: {
    items: Array<{ key: string; name: ComponentChildren; value: number }>;
    label: string;
}) {
    const max = Math.max(1, ...items.map((i) => i.value));
    return (
        <ol class="rank-bars" aria-label={label}>
            {items.map((item) => (
                <li key={item.key}>
                    <span class="rank-name">{item.name}</span>
                    <span class="rank-track" aria-hidden="true">
                        <svg viewBox="0 0 100 8" preserveAspectRatio="none" class="rank-svg">
                            <rect
                                x="0"
                                y="0"
                                width={(item.value / max) * 100}
                                height="8"
                                rx="2"
                                class="chart-bar"
                            />
                        </svg>
                    </span>
                    <span class="rank-value">
                        {tn('{count} play', '{count} plays', item.value)}
                    </span>
                </li>
            ))}
        </ol>
    );
}
