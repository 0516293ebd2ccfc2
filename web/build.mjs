// The web build: web/pages and web/assets become dist/, with a content hash in every
// asset's file name so that the pages and the compiled-in table always agree.
//   node web/build.mjs            writes dist/
//   node web/build.mjs --check    fails when dist/ is not what the sources give
// Pages and scripts name assets by absolute path ("/assets/event.js"); the build
// rewrites each such reference to the hashed name. No packages, no network.
// It also writes dist/csp.txt, the content security policy the program sends with
// every page: scripts only from the page origin, plus the one inline script that
// rec-border.html carries, allowed by the hash of its text as it stands.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pagesDir = join(here, 'pages');
const assetsDir = join(here, 'assets');
const distDir = join(here, '..', 'dist');

const refPattern = /\/assets\/([A-Za-z0-9_-]+)\.(js|css)/g;

function hashName(base, ext, content) {
  const h = createHash('sha256').update(content).digest('base64url').replace(/[-_]/g, 'x').slice(0, 8);
  return `${base}-${h}.${ext}`;
}

// Where an inline script may stand; any other page with one fails the build.
const inlineScriptPages = new Set(['rec-border.html']);
const inlineScript = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;

function policyFor(scriptHashes) {
  return [
    "default-src 'none'",
    ["script-src 'self'", ...scriptHashes.map((h) => `'${h}'`)].join(' '),
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    // The local-file server of the players listens on a loopback port of its own.
    "media-src 'self' http://127.0.0.1:*",
    "connect-src 'self'",
    "font-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-src 'none'",
  ].join('; ');
}

function inlineScriptHashes(file, html) {
  const hashes = [];
  for (const m of html.matchAll(inlineScript)) {
    if (/\bsrc\s*=/i.test(m[1])) continue;
    if (!inlineScriptPages.has(file)) throw new Error(`${file}: inline scripts are refused by the page policy`);
    hashes.push(`sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}`);
  }
  return hashes;
}

function build() {
  const out = new Map(); // path inside dist -> content
  const sources = new Map(); // "name.ext" -> text
  for (const f of readdirSync(assetsDir).sort()) sources.set(f, readFileSync(join(assetsDir, f), 'utf8'));
  const hashed = new Map(); // "name.ext" -> hashed file name
  const visiting = new Set();
  const resolve = (file) => {
    if (hashed.has(file)) return hashed.get(file);
    if (!sources.has(file)) throw new Error(`unknown asset ${file}`);
    if (visiting.has(file)) throw new Error(`import cycle through ${file}`);
    visiting.add(file);
    const text = sources.get(file).replace(refPattern, (_, b, e) => `/assets/${resolve(`${b}.${e}`)}`);
    visiting.delete(file);
    const [base, ext] = file.split('.');
    const name = hashName(base, ext, text);
    hashed.set(file, name);
    out.set(`assets/${name}`, text);
    return name;
  };
  for (const f of sources.keys()) resolve(f);
  const scriptHashes = [];
  for (const f of readdirSync(pagesDir).sort()) {
    const text = readFileSync(join(pagesDir, f), 'utf8').replace(refPattern, (_, b, e) => `/assets/${resolve(`${b}.${e}`)}`);
    scriptHashes.push(...inlineScriptHashes(f, text));
    out.set(f, text);
  }
  out.set('csp.txt', `${policyFor(scriptHashes)}\n`);
  return out;
}

function listDist(dir, prefix = '') {
  if (!existsSync(dir)) return [];
  const files = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${e.name}` : e.name;
    if (e.isDirectory()) files.push(...listDist(join(dir, e.name), rel));
    else files.push(rel);
  }
  return files;
}

const out = build();
if (process.argv.includes('--check')) {
  const problems = [];
  const present = new Set(listDist(distDir));
  for (const [rel, text] of out) {
    if (!present.has(rel)) problems.push(`missing: dist/${rel}`);
    else if (readFileSync(join(distDir, rel), 'utf8') !== text) problems.push(`stale: dist/${rel}`);
    present.delete(rel);
  }
  for (const rel of present) problems.push(`extra: dist/${rel}`);
  if (problems.length) {
    console.error(problems.join('\n'));
    console.error('dist/ is out of date: run node web/build.mjs');
    process.exit(1);
  }
  console.log(`dist/ is current (${out.size} files)`);
} else {
  rmSync(distDir, { recursive: true, force: true });
  for (const [rel, text] of out) {
    mkdirSync(dirname(join(distDir, rel)), { recursive: true });
    writeFileSync(join(distDir, rel), text);
  }
  console.log(`wrote ${out.size} files to dist/`);
}
