// Every text the client shows goes through t(): the English text is its own key, so a view can
// be written in English first and a language's catalogue maps that text to its translation.
// Placeholders are written {name} and filled from `params`.
import { signal } from '@preact/signals';

export type Catalogue = Record<string, string>;

/** The active language's catalogue; empty for English. Views re-render when it changes. */
export const catalogue = signal<Catalogue>({});

export function t(text: string, params?: Record<string, string | number>): string {
  const template = catalogue.value[text] || text;
  if (!params) return template;
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in params ? String(params[name]) : whole);
}
