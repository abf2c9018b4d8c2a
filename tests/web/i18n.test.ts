// The translation functions and the choice of language: placeholders, plural categories, text
// with markup, the language taken from the browser or remembered, and numbers and durations
// written for the language.
import test from 'node:test';
import assert from 'node:assert/strict';
import { longDurationIn, orderingLabel } from '../../web/src/format';
import { healthWords, scopeChoices } from '../../web/src/account/words';
import { fields, operatorLabels } from '../../web/src/views/smart-rules';
import {
  applyLanguage,
  catalogue,
  chooseLanguage,
  chosenLanguage,
  language,
  matchLanguage,
  startLanguage,
  t,
  tn,
  tx,
  type Catalogue,
} from '../../web/src/i18n';

/** Runs `fn` with `texts` as the catalogue of `lang`, then goes back to English. */
function withCatalogue(lang: string, texts: Catalogue, fn: () => void): void {
  catalogue.value = texts;
  language.value = lang as typeof language.value;
  try {
    fn();
  } finally {
    catalogue.value = {};
    language.value = 'en';
  }
}

test('a text is translated with its placeholders filled, and falls back to English', () => {
  withCatalogue('de', { 'Delete {name}?': '{name} löschen?', 'Empty value': '' }, () => {
    assert.equal(t('Delete {name}?', { name: 'Blue' }), 'Blue löschen?');
    assert.equal(t('Not translated {x}', { x: 'here' }), 'Not translated here');
    assert.equal(t('Empty value'), 'Empty value', 'an empty translation is no translation');
    assert.equal(t('Delete {name}?'), '{name} löschen?', 'without params the template stays');
    assert.equal(t('Keep {unknown}', {}), 'Keep {unknown}', 'a placeholder without a value stays visible');
  });
});

test('numbers among the params are written for the language', () => {
  const cases: Array<[string, string]> = [
    ['en', '12,345 plays'],
    ['de', '12.345 plays'],
    ['fr', '12\u202f345 plays'],
    ['ja', '12,345 plays'],
  ];
  for (const [lang, expected] of cases) {
    withCatalogue(lang, {}, () => assert.equal(t('{count} plays', { count: 12345 }), expected, lang));
  }
  assert.equal(t('Code {code}', { code: '12345' }), 'Code 12345', 'strings are left as they are');
});

test('a counted text takes the form of its plural category in the language', () => {
  const forms = { one: '{count} morceau', many: '{count} de morceaux', other: '{count} morceaux' };
  const cases: Array<[string, Catalogue, number, string]> = [
    ['en', {}, 1, '1 song'],
    ['en', {}, 0, '0 songs'],
    ['en', {}, 2, '2 songs'],
    ['fr', { '{count} songs': forms }, 0, '0 morceau'],
    ['fr', { '{count} songs': forms }, 1, '1 morceau'],
    ['fr', { '{count} songs': forms }, 2, '2 morceaux'],
    ['fr', { '{count} songs': forms }, 1000000, '1\u202f000\u202f000 de morceaux'],
    ['fr', { '{count} songs': { one: '{count} morceau', other: '{count} morceaux' } }, 1000000, '1\u202f000\u202f000 morceaux'],
    ['de', { '{count} songs': { one: 'ein Titel', other: '{count} Titel' } }, 1, 'ein Titel'],
    ['de', { '{count} songs': { one: 'ein Titel', other: '{count} Titel' } }, 3, '3 Titel'],
    ['ja', { '{count} songs': '{count} 曲' }, 1, '1 曲'],
    ['ja', { '{count} songs': '{count} 曲' }, 5, '5 曲'],
    ['de', {}, 1, '1 song'],
  ];
  for (const [lang, texts, count, expected] of cases) {
    withCatalogue(lang, texts, () => assert.equal(tn('{count} song', '{count} songs', count), expected, `${lang} ${count}`));
  }
  withCatalogue('de', { '{count} songs added to “{name}”.': { one: 'Ein Titel zu „{name}“ hinzugefügt.', other: '{count} Titel zu „{name}“ hinzugefügt.' } }, () => {
    assert.equal(tn('One song added to “{name}”.', '{count} songs added to “{name}”.', 1, { name: 'Mix' }), 'Ein Titel zu „Mix“ hinzugefügt.');
    assert.equal(tn('One song added to “{name}”.', '{count} songs added to “{name}”.', 4, { name: 'Mix' }), '4 Titel zu „Mix“ hinzugefügt.');
  });
});

test('a text with markup puts the elements where the language puts the placeholders', () => {
  const file = { type: 'code', props: { children: 'data/setup-token' } };
  assert.deepEqual(tx('The file {file} holds it.', { file }), ['The file ', file, ' holds it.']);
  withCatalogue('ja', { 'The file {file} holds it.': '{file} に入っています。' }, () => {
    assert.deepEqual(tx('The file {file} holds it.', { file }), [file, ' に入っています。']);
  });
  const a = { type: 'b', props: {} };
  withCatalogue('de', { '{a} and {b}': '{b} und {a}' }, () => {
    assert.deepEqual(tx('{a} and {b}', { a, b: 3 }), ['3', ' und ', a]);
  });
});

test('the browser’s first language the client has is chosen, Chinese by its script', () => {
  const cases: Array<[string[], string]> = [
    [['de-AT', 'en'], 'de'],
    [['en-GB', 'de'], 'en'],
    [['pt-BR', 'es-MX', 'en'], 'es'],
    [['fr_CA'], 'fr'],
    [['IT'], 'it'],
    [['ja-JP'], 'ja'],
    [['ko'], 'ko'],
    [['zh-TW'], 'zh-TW'],
    [['zh-HK'], 'zh-TW'],
    [['zh-Hant-CN'], 'zh-TW'],
    [['zh'], 'zh-CN'],
    [['zh-Hans-TW'], 'zh-CN'],
    [['zh-SG'], 'zh-CN'],
    [['nl', 'sv'], 'en'],
    [[], 'en'],
  ];
  for (const [preferred, expected] of cases) assert.equal(matchLanguage(preferred), expected, preferred.join(','));
});

test('the language follows the browser until one is chosen, and the choice is remembered', async () => {
  const stored = new Map<string, string>();
  const g = globalThis as Record<string, unknown>;
  const saved = { localStorage: g.localStorage, navigator: Object.getOwnPropertyDescriptor(globalThis, 'navigator') };
  g.localStorage = {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
    removeItem: (k: string) => void stored.delete(k),
  };
  Object.defineProperty(globalThis, 'navigator', { value: { languages: ['it-IT', 'en'], language: 'it-IT' }, configurable: true });
  try {
    await startLanguage();
    assert.equal(language.value, 'it');
    assert.equal(chosenLanguage.value, null);
    assert.notEqual(t('Albums'), 'Albums', 'the Italian catalogue was loaded');

    await chooseLanguage('ko');
    assert.equal(language.value, 'ko');
    // A new page: the remembered choice wins over the browser.
    chosenLanguage.value = null;
    await applyLanguage('en');
    await startLanguage();
    assert.equal(language.value, 'ko');
    assert.equal(chosenLanguage.value, 'ko');

    await chooseLanguage(null);
    assert.equal(stored.size, 0, 'following the browser again forgets the choice');
    assert.equal(language.value, 'it');

    stored.set('tarnwick.language', 'xx');
    await startLanguage();
    assert.equal(language.value, 'it', 'a stored value that is no language is ignored');
  } finally {
    g.localStorage = saved.localStorage;
    if (saved.navigator) Object.defineProperty(globalThis, 'navigator', saved.navigator);
    else delete g.navigator;
    await applyLanguage('en');
  }
});

test('a later choice wins over one still loading', async () => {
  const slow = applyLanguage('fr');
  const fast = applyLanguage('en');
  await Promise.all([slow, fast]);
  assert.equal(language.value, 'en');
  assert.deepEqual(catalogue.value, {});
});

test('durations are written with the language’s units', () => {
  const cases: Array<[number, string, string]> = [
    [42 * 60000, 'en', '42 min'],
    [60 * 60000, 'en', '1 hr'],
    [64 * 60000, 'en', '1 hr 4 min'],
    [64 * 60000, 'de', '1 Std., 4 Min.'],
    [64 * 60000, 'ja', '1 時間4 分'],
    [42 * 60000, 'zh-CN', '42分钟'],
  ];
  for (const [ms, lang, expected] of cases) assert.equal(longDurationIn(ms, lang), expected, `${lang} ${ms}`);
});

test('labels kept in tables are read in the language of the moment, not the one at load', () => {
  const german: Catalogue = {
    'By title': 'Nach Titel',
    'Album artist': 'Albumkünstler',
    seconds: 'Sekunden',
    'does not contain': 'enthält nicht',
    'Reading only': 'Nur Lesen',
    Working: 'Funktioniert',
  };
  const read = () => [
    orderingLabel('alphabeticalByName'),
    fields.find((f) => f.name === 'album_artist')!.label,
    fields.find((f) => f.name === 'duration')!.unit,
    operatorLabels.not_contains,
    scopeChoices[0]!.label,
    healthWords('healthy'),
  ];
  const english = read();
  assert.deepEqual(english, ['By title', 'Album artist', 'seconds', 'does not contain', 'Reading only', 'Working']);
  withCatalogue('de', german, () => assert.deepEqual(read(), Object.values(german)));
  assert.deepEqual(read(), english, 'and back in English after');
});
