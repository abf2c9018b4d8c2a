// Runs the web client's unit tests: each tests/web/*.test.ts (with the client code it imports)
// is bundled by esbuild for node into a temporary folder, and node's own test runner runs them.
//   node tests/web/runner.mjs
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const { build } = createRequire(path.join(web, 'package.json'))('esbuild');

const tests = readdirSync(here).filter((name) => name.endsWith('.test.ts') || name.endsWith('.test.tsx')).sort();
if (tests.length === 0) {
  console.error('no unit tests found in tests/web');
  process.exit(1);
}
const out = mkdtempSync(path.join(os.tmpdir(), 'tw-web-unit-'));
let status = 1;
try {
  await build({
    absWorkingDir: web,
    entryPoints: tests.map((name) => path.join(here, name)),
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node18',
    outdir: out,
    outExtension: { '.js': '.mjs' },
    jsx: 'automatic',
    jsxImportSource: 'preact',
    nodePaths: [path.join(web, 'node_modules')],
    external: ['node:*'],
    logLevel: 'warning',
  });
  const files = readdirSync(out).filter((name) => name.endsWith('.mjs')).sort().map((name) => path.join(out, name));
  const run = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
  status = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
process.exit(status);
