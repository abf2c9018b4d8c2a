// A development server for the web client: builds it with build.mjs, serves the files with the
// page policy the real server sends, and passes the server's own routes (API, Subsonic, share
// payloads and media, probes) to a running server binary. Lets the client be tried against a
// server built without the client inside.
//
//   node web/scripts/dev.mjs --upstream http://127.0.0.1:4533 [--port 5173] [--no-build]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '..');

function option(name, fallback) {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
}

const upstream = new URL(option('upstream', 'http://127.0.0.1:4533'));
const port = Number(option('port', '5173'));
const out = option('out', mkdtempSync(path.join(os.tmpdir(), 'tw-web-dev-')));

if (!process.argv.includes('--no-build')) {
    execFileSync(process.execPath, [path.join(web, 'build.mjs'), out], { stdio: 'inherit' });
}

const policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; " +
    "media-src 'self' blob: http: https:; font-src 'self' data:; connect-src 'self'; worker-src 'self'; " +
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'";

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.ico': 'image/x-icon',
    '.webmanifest': 'application/manifest+json',
    '.woff2': 'font/woff2',
};

const serverPaths = /^\/(api\/|rest\/|health$|ready$|openapi\.json$|reference)/;

function acceptsHtml(request) {
    return /(^|,)\s*text\/html\s*(;(?!\s*q=0(\.0*)?\s*(,|$))[^,]*)?(,|$)/i.test(
        request.headers.accept ?? '',
    );
}

function sendFile(response, file, status = 200) {
    response.writeHead(status, {
        'content-type': types[path.extname(file)] ?? 'application/octet-stream',
        'content-security-policy': policy,
        'cache-control': 'no-cache',
    });
    response.end(readFileSync(file));
}

function proxy(request, response) {
    const forward = http.request(
        {
            host: upstream.hostname,
            port: upstream.port,
            method: request.method,
            path: request.url,
            headers: request.headers, // the host stays this server's, so the origin checks agree
            timeout: 120_000,
        },
        (answer) => {
            response.writeHead(answer.statusCode ?? 502, answer.rawHeaders);
            answer.pipe(response);
        },
    );
    forward.on('timeout', () => forward.destroy(new Error('upstream timed out')));
    forward.on('error', (error) => {
        if (!response.headersSent) response.writeHead(502, { 'content-type': 'application/json' });
        response.end(
            JSON.stringify({
                code: 'upstream',
                message: `The server is not reachable: ${error.message}`,
            }),
        );
    });
    request.pipe(forward);
}

const server = http.createServer((request, response) => {
    const pathname = new URL(request.url ?? '/', 'http://x').pathname;
    if (serverPaths.test(pathname)) return proxy(request, response);
    if (pathname.startsWith('/share/')) {
        // The share page itself is the client's page; its payload and media belong to the server.
        if (
            /^\/share\/[^/]+$/.test(pathname) &&
            (request.method === 'HEAD' || acceptsHtml(request))
        ) {
            return sendFile(response, path.join(out, 'index.html'));
        }
        return proxy(request, response);
    }
    const file = path.join(out, path.normalize(pathname).replace(/^(\.\.[/\\])+/, ''));
    if (
        file.startsWith(out) &&
        existsSync(file) &&
        statSync(file).isFile() &&
        !file.endsWith('index.html')
    ) {
        return sendFile(response, file);
    }
    return sendFile(response, path.join(out, 'index.html'));
});
server.requestTimeout = 120_000;
server.listen(port, '127.0.0.1', () => {
    console.log(
        `web client on http://127.0.0.1:${port}/ (server ${upstream.origin}, files ${out})`,
    );
});
