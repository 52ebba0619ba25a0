#!/usr/bin/env node
// Gzip size of what the workbench page loads before anything is asked for on demand: the
// entry script, the chunks it preloads and the style sheets named by ui/dist/index.html.
// Usage: node bench/ui/initial-size.mjs [distDir]
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const repo = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const dist = resolve(process.argv[2] ?? join(repo, 'ui/dist'));
const html = readFileSync(join(dist, 'index.html'), 'utf8');

const initial = new Set();
for (const match of html.matchAll(/<(?:script|link)\b[^>]*(?:src|href)="([^"]+)"[^>]*>/g)) {
  const tag = match[0];
  const url = match[1];
  if (/^[a-z]+:/i.test(url)) continue;
  if (tag.startsWith('<script') || /rel="(?:modulepreload|stylesheet)"/.test(tag))
    initial.add(url.replace(/^\.?\//, ''));
}

const gz = (path) => gzipSync(readFileSync(path), { level: 9 }).length;
const kib = (n) => (n / 1024).toFixed(1).padStart(8);

let rawTotal = 0;
let gzipTotal = 0;
console.log('initial chunks of the workbench page (KiB raw / gzip):');
for (const file of [...initial].sort()) {
  const path = join(dist, file);
  const raw = statSync(path).size;
  const packed = gz(path);
  rawTotal += raw;
  gzipTotal += packed;
  console.log(`  ${kib(raw)} ${kib(packed)}  ${file}`);
}
console.log(`  ${kib(rawTotal)} ${kib(gzipTotal)}  total initial`);

const assets = join(dist, 'assets');
let lazyGzip = 0;
let lazyCount = 0;
for (const name of readdirSync(assets)) {
  if (!name.endsWith('.js') || initial.has(`assets/${name}`)) continue;
  lazyGzip += gz(join(assets, name));
  lazyCount += 1;
}
console.log(`  ${lazyCount} chunks loaded on demand, ${kib(lazyGzip).trim()} KiB gzip together`);
console.log(`RESULT ui_initial_gzip_kib=${(gzipTotal / 1024).toFixed(1)}`);
