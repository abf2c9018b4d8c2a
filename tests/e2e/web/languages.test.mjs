// The client in other languages: a browser that prefers German gets every page in German (the
// visible text and the names a screen reader reads carry no English wording that has a German
// translation), and a language chosen on the account page is fetched then, shown, and kept for
// the next visit, while an English first load fetches no translation at all.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { webTest } from './harness.mjs';
import { collectKeys } from '../../../web/scripts/i18n-keys.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../../web');
const { transform } = createRequire(path.join(web, 'package.json'))('esbuild');

async function catalogue(lang) {
  const source = readFileSync(path.join(web, 'src/i18n', `${lang}.ts`), 'utf8');
  const { code } = await transform(source, { loader: 'ts', format: 'esm' });
  return (await import('data:text/javascript,' + encodeURIComponent(code))).default;
}

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * The English wordings that must not show in German: each English form of a key whose German
 * differs, as a whole-text pattern ({name} standing for any words).
 */
async function englishLeftovers() {
  const de = await catalogue('de');
  const rules = [];
  for (const k of collectKeys(path.join(web, 'src')).keys) {
    const german = de[k.key];
    const germanForms = typeof german === 'string' ? [german] : Object.values(german ?? {});
    const englishForms = k.plural ? [k.one, k.key] : [k.key];
    for (const english of englishForms) {
      if (germanForms.includes(english)) continue;
      const literal = english.replace(/\{\w+\}/g, '');
      if (!/[A-Za-z]{2}/.test(literal)) continue;
      const pattern = new RegExp('^' + english.split(/\{\w+\}/).map(escape).join('.+') + '$');
      // A pattern that German itself fits would flag the translation.
      if (germanForms.some((form) => pattern.test(form.replace(/\{\w+\}/g, 'x')))) continue;
      rules.push({ english, pattern });
    }
  }
  assert.ok(rules.length > 300, `only ${rules.length} English texts to look for`);
  // A German text may read like another key's English ("Filter"): it is German all the same.
  const germanTexts = new Set(Object.values(de).flatMap((v) => (typeof v === 'string' ? [v] : Object.values(v))));
  return { rules, germanTexts };
}

/** What a person reads or hears on the page now: visible text, and the names of visible elements. */
function readable(page) {
  return page.evaluate(() => {
    const found = new Set([document.title]);
    const add = (text) => {
      const clean = (text ?? '').replace(/\s+/g, ' ').trim();
      if (!clean) return;
      found.add(clean);
      for (const part of clean.split(' · ')) found.add(part.trim());
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        if (node.parentElement?.checkVisibility()) add(node.textContent);
        continue;
      }
      const el = node;
      if (!el.checkVisibility() || el.closest('[aria-hidden="true"]')) continue;
      for (const name of ['aria-label', 'title', 'placeholder', 'alt', 'aria-valuetext']) add(el.getAttribute(name));
      if (el.textContent.length <= 200) add(el.textContent);
    }
    return [...found];
  });
}

async function settled(page, hash) {
  // Two frames after the change of address the new view has rendered; then its data has to come.
  await page.evaluate(
    (h) =>
      new Promise((resolve) => {
        location.hash = h;
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
    hash,
  );
  // Looked at on every change of the page, not every 50 ms: the case settles some thirty pages,
  // each a change or two away from done.
  await page.waitForFunction(
    () => document.querySelector('#main h1, #main h2') && !document.querySelector('.loading, [aria-busy="true"]'),
    { polling: 'mutation' },
  );
}

const tracks = [
  { title: 'Alpha', artist: 'Kapelle Nord', album: 'Erste Platte', track: 1, duration: 4, genre: 'Jazz', year: 1999 },
  { title: 'Beta', artist: 'Kapelle Nord', album: 'Erste Platte', track: 2, duration: 4, genre: 'Jazz', year: 1999 },
  { title: 'Gamma', artist: 'Quartett Süd', album: 'Zweite Platte', track: 1, duration: 4, genre: 'Folk', year: 2004 },
];

webTest('a browser that prefers German gets the sign-in and every page in German', { tracks, signIn: false }, async ({ server, page }) => {
  const { rules, germanTexts } = await englishLeftovers();
  // Names are data, whatever words they happen to be: the account's and its library's.
  const data = new Set([server.username, ...(await server.api('/api/v2/libraries')).body.map((l) => l.name)]);
  const english = (texts) =>
    texts
      .filter((text) => !germanTexts.has(text) && !data.has(text))
      .flatMap((text) => rules.filter((rule) => rule.pattern.test(text)).map((rule) => `"${text}" (${rule.english})`));
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => ['de-AT', 'de', 'en'] });
    Object.defineProperty(Navigator.prototype, 'language', { get: () => 'de-AT' });
  });

  await page.goto(`${server.base}/`, { waitUntil: 'load' });
  await page.waitForSelector('::-p-text(Bei Tarnwick anmelden)');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  assert.deepEqual(english(await readable(page)), [], 'the sign-in page');
  await (await page.waitForSelector('::-p-aria(Benutzername)')).type(server.username);
  await (await page.waitForSelector('::-p-aria(Passwort)')).type(server.password);
  await (await page.waitForSelector('::-p-aria(Anmelden)')).click();
  await page.waitForSelector('::-p-aria(Alben)');

  // Something in the queue and a playlist, so the player and the lists have words to show.
  const album = (await server.api('/api/v2/albums')).body.find((a) => a.title === 'Erste Platte');
  await settled(page, '#/album/' + album.id);
  await (await page.waitForSelector('::-p-aria(Zur Warteschlange: Erste Platte)')).click();
  await (await page.waitForSelector('::-p-aria(Zur Wiedergabeliste: Erste Platte)')).click();
  await (await page.waitForSelector('dialog ::-p-aria(Neue Wiedergabeliste)')).type('Abendliste');
  await (await page.waitForSelector('dialog ::-p-aria(Wiedergabeliste erstellen)')).click();
  await page.waitForSelector('::-p-text(2 Titel zu „Abendliste“ hinzugefügt.)');

  const pages = ['#/albums', '#/artists', '#/songs', '#/genres', '#/queue', '#/playlists', '#/favourites', '#/discover',
    '#/history', '#/stats', '#/bookmarks', '#/podcasts', '#/radio', '#/now-playing', '#/lyrics', '#/account', '#/nowhere'];
  const found = new Set();
  for (const hash of pages) {
    await settled(page, hash);
    for (const text of english(await readable(page))) found.add(`${hash}: ${text}`);
  }
  // The administration pages too (the account is the administrator).
  const library = (await server.api('/api/v2/libraries')).body[0];
  const admin = ['#/admin', '#/admin-accounts', '#/admin-server', '#/library-admin', '#/content', '#/content/quality',
    '#/content/attention', '#/content/shares',
    ...['scans', 'settings', 'members', 'disk', 'folders', 'missing', 'uploads'].map((p) => `#/library-admin/${library.id}/${p}`)];
  for (const hash of admin) {
    await settled(page, hash);
    for (const text of english(await readable(page))) found.add(`${hash}: ${text}`);
  }
  const playlist = (await server.api('/api/v2/playlists')).body.find((p) => p.name === 'Abendliste');
  await settled(page, '#/playlist/' + playlist.id);
  for (const text of english(await readable(page))) found.add(`playlist: ${text}`);
  assert.deepEqual([...found], []);

  // Counted texts take the German form.
  await settled(page, '#/songs');
  await page.waitForSelector('::-p-text(3 Titel)');
});

webTest('a language chosen on the account page is fetched then, shown and kept for the next visit', { tracks }, async ({ page }) => {
  // The scripts the page fetches, by address; a catalogue is told by its first entry.
  const scripts = new Map();
  page.on('response', (response) => {
    if (/\/assets\/[^/]+\.js$/.test(new URL(response.url()).pathname)) {
      scripts.set(new URL(response.url()).pathname, response.text().catch(() => ''));
    }
  });
  const catalogues = async () => {
    const found = [];
    for (const [where, text] of scripts) if ((await text).includes('"My account":"')) found.push({ where, text: await text });
    return found;
  };
  // The bundle writes other scripts as \u escapes.
  const written = (word) => [...word].map((c) => '\\u' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')).join('');
  await page.reload({ waitUntil: 'networkidle0' });
  await page.waitForSelector('::-p-aria(Albums)');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.ok(scripts.size > 0, 'the scripts of the page were seen');
  assert.deepEqual(await catalogues(), [], 'an English page fetches no translation');

  await page.evaluate(() => {
    location.hash = '#/account';
  });
  const select = await page.waitForSelector('::-p-aria(Language of the client)');
  await select.select('ja');
  await page.waitForSelector('::-p-aria(アルバム)');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  const fetched = await catalogues();
  assert.equal(fetched.length, 1, 'the Japanese texts came as one script');
  assert.ok(fetched[0].text.includes(written('マイアカウント')), 'and it is the Japanese one');
  assert.match(fetched[0].where, /^\/assets\/[\w-]+-[A-Z0-9]{8}\.js$/, 'with a content hash in its name');

  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('::-p-aria(アルバム)');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  const kept = await page.waitForSelector('::-p-aria(表示言語)');
  assert.equal(await kept.evaluate((el) => el.value), 'ja');

  // Back to the browser's own language, which is English here.
  await kept.select('');
  await page.waitForSelector('::-p-aria(Albums)');
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('::-p-aria(Albums)');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
});
