// Generates the web client's API types from the server's OpenAPI document:
//   node web/scripts/api-types.mjs <openapi.json> <out.d.ts>
// The build runs it on the document the server serves (written by the tarnwick-openapi tool) and
// then type-checks the client against the result, so a change of the API that the client does
// not follow fails the build. The file is replaced only when its text changes, so an unchanged
// document leaves the type check after it with nothing new to read.
import openapiTS, { astToString } from 'openapi-typescript';
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';

const [input, output] = process.argv.slice(2);
if (!input || !output) {
    console.error('usage: node web/scripts/api-types.mjs <openapi.json> <out.d.ts>');
    process.exit(2);
}

const document = JSON.parse(await readFile(input, 'utf8'));
// Passed as an object, the document is read as it is: nothing is fetched.
// An object schema without members (a rule set checked by the server) is any object, not an empty one.
const ast = await openapiTS(document, { silent: true, emptyObjectsUnknown: true });
const text =
    '// Generated from /openapi.json by web/scripts/api-types.mjs at build time: never edit it.\n' +
    '// The names to use are in web/src/api/schema.ts.\n\n' +
    astToString(ast);

let current = null;
try {
    current = await readFile(output, 'utf8');
} catch {
    // Not generated yet.
}
if (current !== text) {
    await mkdir(path.dirname(output), { recursive: true });
    const partial = `${output}.${process.pid}.partial`;
    await writeFile(partial, text);
    await rename(partial, output);
}
