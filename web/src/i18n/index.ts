// Every text the client shows goes through t(): the English text is its own key, so a view can
// be written in English first and a language's catalogue maps that text to its translation.
// Placeholders are written {name} and filled from `params`. A text that counts goes through
// tn(), whose key is its English plural; a language gives one form per plural category it has.
//
// English is built in; every other language is its own script, fetched when it is first chosen.
// The choice follows the browser unless the person picked one in the account page, which is
// remembered in this browser.
import { signal } from '@preact/signals';
import type { ComponentChild } from 'preact';

/** The forms of one counted text, by the plural categories of the language (Intl.PluralRules). */
export type PluralForms = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };
export type Catalogue = Record<string, string | PluralForms>;

export const languages = ['en', 'de', 'es', 'fr', 'it', 'ja', 'ko', 'zh-CN', 'zh-TW'] as const;
export type Language = (typeof languages)[number];

/** Each language's own name, as its speakers write it; shown in the language chooser. */
export const languageNames: Record<Language, string> = {
    en: 'English',
    de: 'Deutsch',
    es: 'Español',
    fr: 'Français',
    it: 'Italiano',
    ja: '日本語',
    ko: '한국어',
    'zh-CN': '简体中文',
    'zh-TW': '繁體中文',
};

// One import() per language, so each becomes its own hashed script under assets/.
const loaders: Record<Exclude<Language, 'en'>, () => Promise<{ default: Catalogue }>> = {
    de: () => import('./de'),
    es: () => import('./es'),
    fr: () => import('./fr'),
    it: () => import('./it'),
    ja: () => import('./ja'),
    ko: () => import('./ko'),
    'zh-CN': () => import('./zh-CN'),
    'zh-TW': () => import('./zh-TW'),
};

/** The active language's catalogue; empty for English. Views re-render when it changes. */
export const catalogue = signal<Catalogue>({});
/** The language the texts are in now. */
export const language = signal<Language>('en');
/** What the person chose in the account page; null follows the browser. */
export const chosenLanguage = signal<Language | null>(null);

const storageKey = 'tarnwick.language';

function isLanguage(value: unknown): value is Language {
    return typeof value === 'string' && (languages as readonly string[]).includes(value);
}

/**
 * The first of the browser's languages the client has, else English. Chinese goes by script:
 * Traditional for zh-Hant and for Taiwan, Hong Kong and Macao without a script, Simplified for
 * the rest.
 */
export function matchLanguage(preferred: readonly string[]): Language {
    for (const tag of preferred) {
        const parts = tag.toLowerCase().split(/[-_]/);
        const base = parts[0];
        if (base === 'zh') {
            // A script subtag says it outright; else the region tells.
            const rest = parts.slice(1);
            if (rest.includes('hant')) return 'zh-TW';
            if (rest.includes('hans')) return 'zh-CN';
            return rest.some((p) => p === 'tw' || p === 'hk' || p === 'mo') ? 'zh-TW' : 'zh-CN';
        }
        const found = languages.find((l) => l === base);
        if (found) return found;
    }
    return 'en';
}

let loading = 0;

/** Switches the texts to `lang`, fetching its catalogue first; English needs nothing. */
export async function applyLanguage(lang: Language): Promise<void> {
    const mine = ++loading;
    let next: Catalogue = {};
    if (lang !== 'en') next = (await loaders[lang]()).default;
    // A later choice made while this one loaded wins.
    if (mine !== loading) return;
    catalogue.value = next;
    language.value = lang;
    if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

function storage(): Storage | null {
    try {
        return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
        return null;
    }
}

/** The account page's choice: a language, or null to follow the browser again. */
export function chooseLanguage(lang: Language | null): Promise<void> {
    chosenLanguage.value = lang;
    const store = storage();
    try {
        if (lang) store?.setItem(storageKey, lang);
        else store?.removeItem(storageKey);
    } catch {
        // A full or refused storage only loses the memory of the choice.
    }
    return applyLanguage(lang ?? browserLanguage());
}

function browserLanguage(): Language {
    if (typeof navigator === 'undefined') return 'en';
    return matchLanguage(navigator.languages?.length ? navigator.languages : [navigator.language]);
}

/**
 * Puts the page in the remembered or the browser's language; answers when its texts are there.
 * A catalogue that cannot be fetched leaves the page in English.
 */
export function startLanguage(): Promise<void> {
    const stored = storage()?.getItem(storageKey);
    chosenLanguage.value = isLanguage(stored) ? stored : null;
    return applyLanguage(chosenLanguage.value ?? browserLanguage()).catch(() => undefined);
}

function fill(template: string, params?: Record<string, string | number>): string {
    if (!params) return template;
    return template.replace(/\{(\w+)\}/g, (whole, name: string) => {
        if (!(name in params)) return whole;
        const value = params[name]!;
        return typeof value === 'number' ? number(value) : value;
    });
}

/** The text in the current language; numbers among the params are written for the language. */
export function t(text: string, params?: Record<string, string | number>): string {
    const found = catalogue.value[text];
    return fill(typeof found === 'string' && found ? found : text, params);
}

/**
 * A text with markup in it: `tx('Wrote {file}.', { file: <code>a</code> })` answers the pieces
 * to render, the placeholders replaced by the given elements (or strings) where the language
 * puts them.
 */
export function tx(text: string, parts: Record<string, ComponentChild>): ComponentChild[] {
    const found = catalogue.value[text];
    const template = typeof found === 'string' && found ? found : text;
    const pieces: ComponentChild[] = [];
    let at = 0;
    for (const match of template.matchAll(/\{(\w+)\}/g)) {
        const name = match[1]!;
        if (!(name in parts)) continue;
        if (match.index! > at) pieces.push(template.slice(at, match.index));
        const part = parts[name];
        pieces.push(typeof part === 'number' ? number(part) : part);
        at = match.index! + match[0].length;
    }
    if (at < template.length) pieces.push(template.slice(at));
    return pieces;
}

const englishRules = new Intl.PluralRules('en');
const rulesByLanguage = new Map<string, Intl.PluralRules>();

function pluralRules(lang: string): Intl.PluralRules {
    let rules = rulesByLanguage.get(lang);
    if (!rules) {
        rules = new Intl.PluralRules(lang);
        rulesByLanguage.set(lang, rules);
    }
    return rules;
}

/**
 * A counted text: `tn('{count} song', '{count} songs', n)`. The English plural is the key; the
 * language's form for the count's plural category is used, {count} written for the language.
 */
export function tn(
    one: string,
    other: string,
    count: number,
    params?: Record<string, string | number>,
): string {
    const all = { ...params, count };
    const found = catalogue.value[other];
    if (found && language.value !== 'en') {
        if (typeof found === 'string') return fill(found, all);
        const form = found[pluralRules(language.value).select(count)] || found.other;
        return fill(form, all);
    }
    return fill(englishRules.select(count) === 'one' ? one : other, all);
}

const numberFormats = new Map<string, Intl.NumberFormat>();

/** A number written for the current language (1,234 / 1.234 / 1 234). */
export function number(value: number, options?: Intl.NumberFormatOptions): string {
    const lang = language.value;
    const key = lang + JSON.stringify(options ?? {});
    let format = numberFormats.get(key);
    if (!format) {
        format = new Intl.NumberFormat(lang, options);
        numberFormats.set(key, format);
    }
    return format.format(value);
}

/** A date, a time or both, written for the current language. */
export function date(
    value: Date | number | string,
    options: Intl.DateTimeFormatOptions = { dateStyle: 'medium' },
): string {
    const when = value instanceof Date ? value : new Date(value);
    if (Number.isNaN(when.getTime())) return '';
    return new Intl.DateTimeFormat(language.value, options).format(when);
}

/** Two or more items joined as the language lists them ("a, b and c"). */
export function list(items: string[], type: 'conjunction' | 'disjunction' = 'conjunction'): string {
    return new Intl.ListFormat(language.value, { style: 'long', type }).format(items);
}
