// Builds the web client into one folder, the way the server embeds it:
//   node web/build.mjs <outdir> [<encoded dir>]
// The bundle (ESM, minified, split so views can be loaded lazily) goes under assets/ with
// content-hashed names; web/public/ is copied as it is; index.html is written last and names the
// hashed entry files by root-relative paths in double-quoted src/href, which the server points at
// an ingress prefix when it serves the page. The page carries no inline script or style, so the
// server's policy for it needs no digest.
//
// The folder is built beside its final place and then swapped in, so a failed build leaves the
// previous output whole and no stale hashed file of an earlier build is ever embedded.
//
// With an encoded folder, every file's compressed forms are made there once (gzip at zlib's
// highest level, brotli at quality 11), named by the SHA-256 of the plain file ("<hex>.gz",
// "<hex>.br"), so that a form is only ever paired with the bytes it was made from; a form no
// smaller than its file is not written, and forms of files no longer built are removed. Raster
// images are left out, as the server never compresses them.
import { build } from 'esbuild';
import { constants as zlibConstants, brotliCompressSync, gzipSync } from 'node:zlib';
import { createHash } from 'node:crypto';
import { cp, mkdir, readFile, readdir, rename, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The names the page and the service worker rely on; a build that lacks one is refused.
const requiredPublic = [
    'manifest.webmanifest',
    'sw.js',
    'favicon.ico',
    'favicon.svg',
    'apple-touch-icon.png',
    'icons/icon-192.png',
    'icons/icon-512.png',
    'icons/maskable-512.png',
];

function escapeAttribute(text) {
    return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function indexPage({ script, style, preloads }) {
    const lines = [
        '<!doctype html>',
        '<html lang="en">',
        '<head>',
        '<meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">',
        '<meta name="tarnwick-base" content="">',
        '<meta name="color-scheme" content="light dark">',
        '<meta name="theme-color" content="#f6f3ee" media="(prefers-color-scheme: light)">',
        '<meta name="theme-color" content="#16181d" media="(prefers-color-scheme: dark)">',
        '<meta name="description" content="Tarnwick: your own music, in your browser">',
        '<title>Tarnwick</title>',
        '<link rel="manifest" href="/manifest.webmanifest">',
        '<link rel="icon" href="/favicon.ico" sizes="32x32">',
        '<link rel="icon" href="/favicon.svg" type="image/svg+xml">',
        '<link rel="apple-touch-icon" href="/apple-touch-icon.png">',
    ];
    if (style) {
        lines.push(`<link rel="stylesheet" href="/${escapeAttribute(style)}">`);
    }
    for (const chunk of preloads) {
        lines.push(`<link rel="modulepreload" href="/${escapeAttribute(chunk)}">`);
    }
    lines.push(
        `<script type="module" src="/${escapeAttribute(script)}"></script>`,
        '</head>',
        '<body>',
        '<div id="app"><p class="boot">Loading Tarnwick…</p></div>',
        '<noscript>Tarnwick needs JavaScript, which this browser has turned off.</noscript>',
        '</body>',
        '</html>',
        '',
    );
    return lines.join('\n');
}

async function listFiles(folder, prefix = '') {
    const found = [];
    for (const entry of await readdir(folder, { withFileTypes: true })) {
        const relative = prefix ? `${prefix}/${entry.name}` : entry.name;
        if (entry.isDirectory()) {
            found.push(...(await listFiles(path.join(folder, entry.name), relative)));
        } else {
            found.push(relative);
        }
    }
    return found;
}

async function main() {
    const target = process.argv[2];
    if (!target) {
        console.error('usage: node web/build.mjs <outdir>');
        process.exit(2);
    }
    const outdir = path.resolve(target);
    const staging = `${outdir}.staging-${process.pid}`;
    await rm(staging, { recursive: true, force: true });
    await mkdir(staging, { recursive: true });

    const publicDir = path.join(here, 'public');
    await cp(publicDir, staging, { recursive: true });
    const copied = new Set(await listFiles(staging));
    for (const name of requiredPublic) {
        if (!copied.has(name)) {
            throw new Error(`web/public/${name} is missing`);
        }
    }
    if (copied.has('index.html') || [...copied].some((name) => name.startsWith('assets/'))) {
        throw new Error('web/public must not hold index.html or assets/: the build writes them');
    }

    // The upload's hashing worker is a script of its own (a worker cannot load the page's chunks);
    // the page learns its hashed name from the constant defined below.
    const workerBuild = await build({
        absWorkingDir: here,
        entryPoints: { 'hash-worker': 'src/admin/libraries/hash-worker.ts' },
        bundle: true,
        format: 'iife',
        minify: true,
        legalComments: 'none',
        target: ['es2020', 'chrome100', 'firefox100', 'safari15'],
        outdir: path.join(staging, 'assets'),
        entryNames: '[name]-[hash]',
        metafile: true,
        logLevel: 'warning',
    });
    const hashWorker = Object.keys(workerBuild.metafile.outputs).map((file) =>
        path.relative(staging, path.resolve(here, file)).split(path.sep).join('/'),
    );

    const result = await build({
        absWorkingDir: here,
        entryPoints: { main: 'src/main.tsx' },
        bundle: true,
        format: 'esm',
        splitting: true,
        minify: true,
        sourcemap: false,
        legalComments: 'none',
        target: ['es2020', 'chrome100', 'firefox100', 'safari15'],
        jsx: 'automatic',
        jsxImportSource: 'preact',
        outdir: path.join(staging, 'assets'),
        entryNames: '[name]-[hash]',
        chunkNames: 'chunk-[hash]',
        assetNames: '[name]-[hash]',
        loader: { '.woff2': 'file', '.woff': 'file', '.svg': 'file', '.png': 'file' },
        metafile: true,
        logLevel: 'warning',
        define: {
            'process.env.NODE_ENV': '"production"',
            __TARNWICK_HASH_WORKER__: JSON.stringify(hashWorker[0]),
        },
    });

    // The entry's script, its style sheet and the chunks it imports statically (preloaded so the
    // browser fetches them in parallel with the entry instead of after it).
    const outputs = result.metafile.outputs;
    const relative = (file) =>
        path.relative(staging, path.resolve(here, file)).split(path.sep).join('/');
    const entry = Object.entries(outputs).find(
        ([, output]) => output.entryPoint === 'src/main.tsx',
    );
    if (!entry) {
        throw new Error('esbuild wrote no output for src/main.tsx');
    }
    const [entryFile, entryOutput] = entry;
    const preloads = entryOutput.imports
        .filter((imported) => imported.kind === 'import-statement' && !imported.external)
        .map((imported) => relative(imported.path));
    const page = indexPage({
        script: relative(entryFile),
        style: entryOutput.cssBundle ? relative(entryOutput.cssBundle) : '',
        preloads,
    });
    await writeFile(path.join(staging, 'index.html'), page);

    // The service worker learns this build's name and files: a new build is a new worker.
    const assets = (await listFiles(path.join(staging, 'assets')))
        .map((name) => `assets/${name}`)
        .sort();
    const buildId = createHash('sha256')
        .update(page)
        .update(assets.join('\n'))
        .digest('hex')
        .slice(0, 16);
    const workerPath = path.join(staging, 'sw.js');
    const worker = await readFile(workerPath, 'utf8');
    const marked = worker
        .replace("'__TARNWICK_BUILD__'", JSON.stringify(buildId))
        .replace('[/* __TARNWICK_PRECACHE__ */]', JSON.stringify(['./', ...assets]));
    if (marked === worker || marked.includes('__TARNWICK_')) {
        throw new Error('web/public/sw.js lost its build markers');
    }
    await writeFile(workerPath, marked);

    // Swap the new folder in.
    const old = `${outdir}.old-${process.pid}`;
    const exists = await stat(outdir).then(
        () => true,
        () => false,
    );
    if (exists) {
        await rename(outdir, old);
    }
    await rename(staging, outdir);
    await rm(old, { recursive: true, force: true });

    if (process.argv[3]) {
        await writeEncoded(outdir, path.resolve(process.argv[3]));
    }
}

// The extensions whose files are sent as they are: raster images, whose compression the server
// never attempts.
const uncompressed = new Set(['.png', '.ico', '.jpg', '.jpeg', '.gif', '.webp', '.avif']);

// Writes a file whole or not at all: a half-written form is never embedded.
async function writeWhole(file, bytes) {
    const temporary = `${file}.tmp-${process.pid}`;
    await writeFile(temporary, bytes);
    await rename(temporary, file);
}

async function writeEncoded(outdir, encoded) {
    await mkdir(encoded, { recursive: true });
    const wanted = new Set();
    for (const name of await listFiles(outdir)) {
        if (uncompressed.has(path.extname(name).toLowerCase())) {
            continue;
        }
        const plain = await readFile(path.join(outdir, name));
        const digest = createHash('sha256').update(plain).digest('hex');
        const forms = {
            gz: () => gzipSync(plain, { level: 9, memLevel: 9 }),
            br: () =>
                brotliCompressSync(plain, {
                    params: {
                        [zlibConstants.BROTLI_PARAM_QUALITY]: 11,
                        [zlibConstants.BROTLI_PARAM_LGWIN]: 24,
                        [zlibConstants.BROTLI_PARAM_SIZE_HINT]: plain.length,
                    },
                }),
        };
        for (const [extension, make] of Object.entries(forms)) {
            const file = `${digest}.${extension}`;
            const target = path.join(encoded, file);
            const made = await stat(target).then(
                () => true,
                () => false,
            );
            if (made) {
                wanted.add(file);
                continue;
            }
            const bytes = make();
            if (bytes.length < plain.length) {
                await writeWhole(target, bytes);
                wanted.add(file);
            }
        }
    }
    for (const name of await readdir(encoded)) {
        if (!wanted.has(name)) {
            await rm(path.join(encoded, name), { force: true });
        }
    }
}

main().catch((error) => {
    console.error(`web build failed: ${error.message}`);
    process.exit(1);
});
