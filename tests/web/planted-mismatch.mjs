// Proves the build's type check catches an API change the client does not follow: a copy of the
// client is checked against types generated from the served document with one member the client
// reads taken out of an answer (SongItem's `title`), and the check must fail, naming the reads
// of that member. (web.typecheck checks that the client passes against the document as it is.)
//   node tests/web/planted-mismatch.mjs <openapi.json>
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const documentPath = process.argv[2];
if (!documentPath) {
  console.error('usage: node tests/web/planted-mismatch.mjs <openapi.json>');
  process.exit(2);
}

const document = JSON.parse(readFileSync(documentPath, 'utf8'));
const song = document.components?.schemas?.SongItem;
if (!song?.properties?.title) {
  console.error('planted-mismatch: the document has no SongItem.title to take out');
  process.exit(1);
}
delete song.properties.title;
song.required = (song.required ?? []).filter((name) => name !== 'title');

const copy = mkdtempSync(path.join(os.tmpdir(), 'tw-web-planted-'));
let status = 1;
try {
  cpSync(path.join(web, 'src'), path.join(copy, 'src'), { recursive: true });
  cpSync(path.join(web, 'tsconfig.json'), path.join(copy, 'tsconfig.json'));
  symlinkSync(path.join(web, 'node_modules'), path.join(copy, 'node_modules'));
  const planted = path.join(copy, 'openapi.json');
  writeFileSync(planted, JSON.stringify(document));
  const generate = spawnSync(
    process.execPath,
    [path.join(web, 'scripts/api-types.mjs'), planted, path.join(copy, 'src/api/generated.d.ts')],
    { encoding: 'utf8' },
  );
  if (generate.status !== 0) throw new Error('generating the types failed:\n' + generate.stderr);
  const check = spawnSync(
    process.execPath,
    [path.join(web, 'node_modules/typescript/bin/tsc'), '--noEmit', '-p', copy],
    { encoding: 'utf8' },
  );
  const refusals = check.stdout.split('\n').filter((line) => line.includes('error TS'));
  const aboutTitle = refusals.filter((line) => /Property 'title' does not exist/.test(line));
  if (check.status === 0) {
    console.error('planted-mismatch: the client type-checked against a document without SongItem.title');
  } else if (aboutTitle.length === 0) {
    console.error('planted-mismatch: the check failed, but not on a read of the removed member:');
    console.error(refusals.slice(0, 20).join('\n'));
  } else {
    console.log(
      `planted-mismatch: ${refusals.length} refusals, ${aboutTitle.length} of them reads of the removed member`,
    );
    status = 0;
  }
} finally {
  rmSync(copy, { recursive: true, force: true });
}
process.exit(status);
