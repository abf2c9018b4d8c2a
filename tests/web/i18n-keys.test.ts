// The catalogues against the client's own texts: every key t(), tn() and tx() are called with in
// web/src is a string literal, and each language gives it a non-empty value with the same
// placeholders (and, for a counted text, a form for each plural category of the language).
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { collectKeys, extractKeys } from '../../web/scripts/i18n-keys.mjs';
import type { Catalogue } from '../../web/src/i18n';
import de from '../../web/src/i18n/de';
import es from '../../web/src/i18n/es';
import fr from '../../web/src/i18n/fr';
import it from '../../web/src/i18n/it';
import ja from '../../web/src/i18n/ja';
import ko from '../../web/src/i18n/ko';
import zhCN from '../../web/src/i18n/zh-CN';
import zhTW from '../../web/src/i18n/zh-TW';

const catalogues: Record<string, Catalogue> = { de, es, fr, it, ja, ko, 'zh-CN': zhCN, 'zh-TW': zhTW };

/** web/src of this checkout: found above the working folder, or through a build folder's cache. */
function sourceFolder(): string {
  for (let dir = process.cwd(); ; dir = path.dirname(dir)) {
    if (existsSync(path.join(dir, 'web/src/i18n/index.ts'))) return path.join(dir, 'web/src');
    const cache = path.join(dir, 'CMakeCache.txt');
    if (existsSync(cache)) {
      const home = /^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$/m.exec(readFileSync(cache, 'utf8'))?.[1];
      if (home && existsSync(path.join(home, 'web/src/i18n/index.ts'))) return path.join(home, 'web/src');
    }
    if (path.dirname(dir) === dir) throw new Error(`no web/src above ${process.cwd()}`);
  }
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]!))].sort();
}

test('the extractor takes literal keys and refuses every other argument', () => {
  const cases: Array<[string, string[], number]> = [
    // source, keys found, problems
    ["t('Play')", ['Play'], 0],
    ['t("It\'s here")', ["It's here"], 0],
    ["t('Say \\'hi\\'')", ["Say 'hi'"], 0],
    ['t(`Plain template`)', ['Plain template'], 0],
    ["t(\n  'Over lines',\n  { a: 1 },\n)", ['Over lines'], 0],
    ["tn('{count} song', '{count} songs', n)", ['{count} songs'], 0],
    ["tx('Wrote {file}.', { file: x })", ['Wrote {file}.'], 0],
    ['t(name)', [], 1],
    ["t('Hello ' + name)", [], 1],
    ['t(`Hello ${name}`)', [], 1],
    ["tn('{count} song', plural, n)", [], 1],
    ["t('')", [], 1],
    // Not calls of the translation function:
    ["format('x'); list.t('y'); const t2 = at('z');", [], 0],
    ["// t(name) in a comment\n/* t(other) */ 'a string with t(x) in it'", [], 0],
    ["const re = /t('x)/; t('After the regex')", ['After the regex'], 0],
    ["export function t(text: string) {}", [], 0],
    ["`a ${t('Inside a template')} b`", ['Inside a template'], 0],
  ];
  for (const [source, keys, problems] of cases) {
    const found = extractKeys(source);
    assert.deepEqual(found.keys.map((k) => k.key), keys, source);
    assert.equal(found.problems.length, problems, `${source}: ${JSON.stringify(found.problems)}`);
  }
});

const { keys, problems } = collectKeys(sourceFolder());

test('the client calls the translation functions with string literals only', () => {
  assert.deepEqual(problems.map((p) => `${p.file}:${p.line}: ${p.message}`), []);
  assert.ok(keys.length > 300, `only ${keys.length} keys found: is web/src read?`);
});

test('the English forms of a counted text carry the same placeholders, {count} aside', () => {
  for (const k of keys.filter((k) => k.plural)) {
    const other = placeholders(k.key);
    assert.ok(other.includes('count'), `"${k.key}" (${k.file}) counts without {count}`);
    const one = placeholders(k.one!).filter((p) => p !== 'count');
    assert.deepEqual(one, other.filter((p) => p !== 'count'), `"${k.one}" against "${k.key}"`);
  }
});

for (const [lang, catalogue] of Object.entries(catalogues)) {
  test(`every text has a ${lang} translation with the same placeholders`, () => {
    const categories = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
    const missing: string[] = [];
    const wrong: string[] = [];
    for (const k of keys) {
      const value = catalogue[k.key];
      if (value === undefined || value === '') {
        missing.push(k.key);
        continue;
      }
      const expected = placeholders(k.key);
      const check = (form: string | undefined, where: string, countOptional: boolean): void => {
        if (!form) {
          wrong.push(`${k.key} [${where}]: empty`);
          return;
        }
        const have = placeholders(form);
        const want = countOptional && !have.includes('count') ? expected.filter((p) => p !== 'count') : expected;
        if (have.join() !== want.join()) wrong.push(`${k.key} [${where}]: {${have}} instead of {${want}}`);
      };
      if (!k.plural) {
        if (typeof value !== 'string') wrong.push(`${k.key}: plural forms for a text that does not count`);
        else check(value, 'text', false);
      } else if (typeof value === 'string') {
        if (categories.length > 1) wrong.push(`${k.key}: one form where ${lang} has ${categories.join(', ')}`);
        else check(value, 'other', false);
      } else {
        for (const category of categories) check(value[category], category, category !== 'other');
      }
    }
    assert.deepEqual(missing, [], `${missing.length} texts have no ${lang} translation`);
    assert.deepEqual(wrong, []);
  });
}
