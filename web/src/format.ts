// Small display helpers shared by the views; they write for the current language.
import { language, number, t } from './i18n';

/** 3:07, 1:02:03 — the clock form reads the same in every language the client has. */
export function duration(ms: number): string {
    const total = Math.max(0, Math.round(ms / 1000));
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = total % 60;
    const ss = String(s).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

function unit(value: number, name: 'hour' | 'minute', lang: string): string {
    return new Intl.NumberFormat(lang, { style: 'unit', unit: name, unitDisplay: 'short' }).format(
        value,
    );
}

/** "1 hr 4 min", "42 min", "1 Std., 4 Min." — for an album's total time, in `lang`. */
export function longDurationIn(ms: number, lang: string): string {
    const minutes = Math.round(ms / 60000);
    if (minutes < 60) return unit(minutes, 'minute', lang);
    const h = Math.floor(minutes / 60);
    const m = minutes % 60;
    if (!m) return unit(h, 'hour', lang);
    return new Intl.ListFormat(lang, { style: 'narrow', type: 'unit' }).format([
        unit(h, 'hour', lang),
        unit(m, 'minute', lang),
    ]);
}

export function longDuration(ms: number): string {
    return longDurationIn(ms, language.value);
}

/** A count as written for the language, for places where the words around it are elsewhere. */
export function count(n: number): string {
    return number(n);
}

export function artistLine(song: { artist?: string | null; album_artist?: string | null }): string {
    return song.artist ?? song.album_artist ?? t('Unknown artist');
}

/** Readable names of the list orderings. */
export function orderingLabel(ordering: string): string {
    switch (ordering) {
        case 'alphabeticalByName':
            return t('By title');
        case 'alphabeticalByArtist':
            return t('By artist');
        case 'alphabeticalByAlbum':
            return t('By album');
        case 'newest':
            return t('Recently added');
        case 'highest':
            return t('Highest rated');
        case 'frequent':
            return t('Most played');
        case 'recent':
            return t('Recently played');
        case 'starred':
            return t('Starred');
        case 'random':
            return t('Random');
        case 'byYear':
            return t('By year');
        case 'byGenre':
            return t('By genre');
        default:
            return ordering;
    }
}
