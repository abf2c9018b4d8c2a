// Lists every text the web client translates: the first argument of each t('...') and tx('...'), the
// second (the English plural) of each tn('...', '...', n) in web/src. Only string literals are
// keys; a call with anything else (a variable, a glued string, a template with ${}) is a
// problem, since no catalogue could hold its text.
//   node web/scripts/i18n-keys.mjs            prints the keys as JSON, one per line
//   node web/scripts/i18n-keys.mjs --check    prints the problems; exit status 1 when any
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const escapes = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', v: '\v', 0: '\0' };

// After these, a "/" starts a regular expression rather than a division.
const beforeRegex = new Set([
    '',
    '(',
    ',',
    '=',
    ':',
    '[',
    '!',
    '&',
    '|',
    '?',
    '{',
    '}',
    ';',
    '+',
    '-',
    '*',
    '%',
    '<',
    '>',
    '~',
    '^',
]);
const regexKeywords = new Set([
    'return',
    'typeof',
    'case',
    'do',
    'else',
    'in',
    'of',
    'void',
    'yield',
    'await',
]);

function isIdent(ch) {
    return ch !== undefined && /[\w$]/.test(ch);
}

/** Reads the quoted or back-ticked literal at `i`; answers {value, end} or null (a template with ${}). */
function readLiteral(source, i) {
    const quote = source[i];
    let value = '';
    let j = i + 1;
    while (j < source.length) {
        const ch = source[j];
        if (ch === quote) return { value, end: j + 1 };
        if (ch === '\\') {
            const next = source[j + 1];
            if (next === 'u') {
                const braced = source[j + 2] === '{';
                const hex = braced
                    ? source.slice(j + 3, source.indexOf('}', j))
                    : source.slice(j + 2, j + 6);
                value += String.fromCodePoint(parseInt(hex, 16));
                j += braced ? hex.length + 4 : 6;
                continue;
            }
            if (next === 'x') {
                value += String.fromCharCode(parseInt(source.slice(j + 2, j + 4), 16));
                j += 4;
                continue;
            }
            if (next === '\n') {
                j += 2;
                continue;
            }
            value += escapes[next] ?? next;
            j += 2;
            continue;
        }
        if (quote === '`' && ch === '$' && source[j + 1] === '{') return null;
        if (quote !== '`' && ch === '\n') return null;
        value += ch;
        j++;
    }
    return null;
}

/** Skips a string, template (with nested ${...}) or comment at `i`; answers the index after it. */
function skipQuoted(source, i, found) {
    const quote = source[i];
    let j = i + 1;
    while (j < source.length) {
        const ch = source[j];
        if (ch === '\\') {
            j += 2;
            continue;
        }
        if (ch === quote) return j + 1;
        if (quote === '`' && ch === '$' && source[j + 1] === '{') {
            j = skipCode(source, j + 2, '}', found);
            continue;
        }
        j++;
    }
    return j;
}

function skipRegex(source, i) {
    let j = i + 1;
    let inClass = false;
    while (j < source.length && source[j] !== '\n') {
        const ch = source[j];
        if (ch === '\\') j++;
        else if (ch === '[') inClass = true;
        else if (ch === ']') inClass = false;
        else if (ch === '/' && !inClass) return j + 1;
        j++;
    }
    return j;
}

function skipSpace(source, i) {
    while (i < source.length) {
        if (/\s/.test(source[i])) i++;
        else if (source.startsWith('//', i))
            i = source.indexOf('\n', i) === -1 ? source.length : source.indexOf('\n', i);
        else if (source.startsWith('/*', i))
            i = source.indexOf('*/', i) === -1 ? source.length : source.indexOf('*/', i) + 2;
        else break;
    }
    return i;
}

/** Walks code from `i` until the closing `close` at depth 0 (or the end); calls `found` per t/tn call. */
function skipCode(source, i, close, found) {
    let depth = 0;
    let last = '';
    while (i < source.length) {
        const ch = source[i];
        if (source.startsWith('//', i) || source.startsWith('/*', i)) {
            i = skipSpace(source, i);
            continue;
        }
        if (ch === '/') {
            // In JSX, "</" closes a tag and "/>" closes a self-closing one: neither starts a
            // regular expression, whatever came before.
            const jsxSlash = last === '<' || source[i + 1] === '>';
            if (!jsxSlash && (beforeRegex.has(last) || regexKeywords.has(last))) {
                i = skipRegex(source, i);
                last = 'regex';
            } else {
                i++;
                last = '/';
            }
            continue;
        }
        if (ch === '"' || ch === "'" || ch === '`') {
            i = skipQuoted(source, i, found);
            last = 'string';
            continue;
        }
        if (/\s/.test(ch)) {
            i++;
            continue;
        }
        if (isIdent(ch)) {
            let j = i;
            while (isIdent(source[j])) j++;
            const word = source.slice(i, j);
            if (
                found &&
                (word === 't' || word === 'tn' || word === 'tx') &&
                last !== '.' &&
                last !== 'function'
            ) {
                const open = skipSpace(source, j);
                if (source[open] === '(') found(word, open + 1, i);
            }
            last = word;
            i = j;
            continue;
        }
        if (ch === '{' || ch === '(' || ch === '[') depth++;
        if (ch === '}' || ch === ')' || ch === ']') {
            if (depth === 0 && ch === close) return i + 1;
            depth--;
        }
        last = ch;
        i++;
    }
    return i;
}

function lineOf(source, index) {
    let line = 1;
    for (let i = 0; i < index; i++) if (source[i] === '\n') line++;
    return line;
}

/**
 * The keys of one source text and its calls that are not keys.
 * @returns {{ keys: Array<{key: string, plural: boolean, line: number}>, problems: Array<{line: number, message: string}> }}
 */
export function extractKeys(source) {
    const keys = [];
    const problems = [];
    // Reads a literal argument at `at` that must be followed by "," or ")".
    const argument = (at) => {
        const start = skipSpace(source, at);
        const quote = source[start];
        if (quote !== "'" && quote !== '"' && quote !== '`') return null;
        const literal = readLiteral(source, start);
        if (!literal) return null;
        const after = skipSpace(source, literal.end);
        if (source[after] !== ',' && source[after] !== ')') return null;
        return { value: literal.value, next: after + 1 };
    };
    skipCode(source, 0, '', (word, at, where) => {
        const line = lineOf(source, where);
        const first = argument(at);
        if (!first) {
            problems.push({
                line,
                message: `${word}() is called with something other than a string literal`,
            });
            return;
        }
        if (word !== 'tn') {
            if (!first.value)
                problems.push({ line, message: `${word}() is called with an empty text` });
            else keys.push({ key: first.value, plural: false, line });
            return;
        }
        const second = argument(first.next);
        if (!second) {
            problems.push({
                line,
                message: 'tn() is called without the English plural as a string literal',
            });
            return;
        }
        keys.push({ key: second.value, plural: true, line, one: first.value });
    });
    return { keys, problems };
}

function sourceFiles(dir) {
    const found = [];
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) found.push(...sourceFiles(full));
        else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts')) found.push(full);
    }
    return found.sort();
}

/** Every key of the client under `srcDir` (web/src), leaving out the catalogues themselves. */
export function collectKeys(srcDir) {
    const keys = new Map();
    const problems = [];
    const catalogues = path.join(srcDir, 'i18n') + path.sep;
    for (const file of sourceFiles(srcDir)) {
        if (file.startsWith(catalogues) && path.basename(file) !== 'index.ts') continue;
        const relative = path.relative(srcDir, file).split(path.sep).join('/');
        const found = extractKeys(readFileSync(file, 'utf8'));
        for (const problem of found.problems) problems.push({ file: relative, ...problem });
        for (const k of found.keys) {
            const known = keys.get(k.key);
            if (known && known.plural !== k.plural) {
                problems.push({
                    file: relative,
                    line: k.line,
                    message: `"${k.key}" is used both as a plain and a counted text`,
                });
            }
            if (!known)
                keys.set(k.key, {
                    key: k.key,
                    plural: k.plural,
                    one: k.one,
                    file: relative,
                    line: k.line,
                });
        }
    }
    return { keys: [...keys.values()], problems };
}

// Run as a command, not when imported (or bundled into a test, where the module is no longer this file).
const self = fileURLToPath(import.meta.url);
if (
    path.basename(self) === 'i18n-keys.mjs' &&
    process.argv[1] &&
    path.resolve(process.argv[1]) === self
) {
    const srcDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src');
    const { keys, problems } = collectKeys(srcDir);
    if (process.argv.includes('--check')) {
        for (const p of problems) console.log(`${p.file}:${p.line}: ${p.message}`);
        process.exit(problems.length ? 1 : 0);
    }
    for (const k of keys)
        console.log(JSON.stringify(k.plural ? { key: k.key, one: k.one } : k.key));
}
