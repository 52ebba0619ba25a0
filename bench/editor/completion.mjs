#!/usr/bin/env node
// The SQL editor's completion provider on a catalog of 10,000 tables (10 columns each): the time
// of one completion request in the contexts that scan the most (tables after FROM, the columns of
// an alias, every column of a multi-table statement), the catalog index rebuild, and the size of
// the Monaco chunk in ui/dist. A request must answer within one frame (16.7 ms) to keep typing fluid.
// Usage: node bench/editor/completion.mjs [distDir]
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const repo = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const ui = join(repo, 'ui');
const dist = resolve(process.argv[2] ?? join(ui, 'dist'));
const TABLES = 10_000;
const COLUMNS = 10;
const FRAME_MS = 1000 / 60;

// The provider is TypeScript; bundle it with the UI's own bundler so node can run it.
const { build } = await import(
  pathToFileURL(createRequire(join(ui, 'package.json')).resolve('rolldown')).href
);
const out = mkdtempSync(join(tmpdir(), 'bench-editor-'));
const entry = join(out, 'entry.ts');
const file = join(out, 'editor.mjs');
writeFileSync(
  entry,
  `export * from ${JSON.stringify(join(ui, 'sql/editor/completion.ts'))};\n` +
    `export * from ${JSON.stringify(join(ui, 'sql/editor/statements.ts'))};\n`,
);
await build({ input: entry, output: { file, format: 'esm' }, logLevel: 'silent' });
const { buildCatalogIndex, computeCompletions, splitEditorStatements } = await import(
  pathToFileURL(file).href
);
rmSync(out, { recursive: true, force: true });

function catalogTree() {
  const tables = [];
  for (let t = 0; t < TABLES; t += 1) {
    const columns = [];
    for (let c = 0; c < COLUMNS; c += 1)
      columns.push({
        name: `col_${c}`,
        type: 'column',
        metadata: { dataType: c % 2 ? 'STRING' : 'BIGINT', comment: `column ${c} of table ${t}` },
      });
    tables.push({
      name: `table_${t}`,
      type: 'table',
      metadata: { comment: `table ${t}` },
      children: columns,
    });
  }
  return {
    name: 'warehouse',
    type: 'project',
    children: [
      {
        name: 'default',
        type: 'schema',
        children: [{ name: 'tables', type: 'table-group', children: tables }],
      },
    ],
  };
}

/** The provider's work for one request: the candidates and the item objects handed to Monaco. */
function request(index, text, line, column, manual = false) {
  return computeCompletions(text, line, column, index, manual).map((c) => ({
    label: c.label,
    kind: c.kind,
    insertText: c.insertText,
    detail: c.detail,
    documentation: c.documentation,
    sortText: c.sortText,
  }));
}

function measure(fn, runs) {
  for (let i = 0; i < 5; i += 1) fn();
  const times = [];
  let size = 0;
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    size = fn().length;
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { median: at(0.5), p95: at(0.95), max: times[times.length - 1], size };
}

const tree = catalogTree();
const build1 = measure(() => buildCatalogIndex(tree).tables, 20);
const index = buildCatalogIndex(tree);

// A script of earlier statements before the one being typed, as in a working file.
const preamble = Array.from(
  { length: 200 },
  (_, i) => `SELECT col_1, col_2 FROM table_${i} WHERE col_3 > ${i};`,
).join('\n');
const lines = preamble.split('\n').length;
const cases = [
  ['after FROM (10,000 tables)', `${preamble}\nSELECT * FROM `, lines + 1, 15],
  [
    'alias columns',
    `${preamble}\nSELECT t. FROM table_9999 t JOIN table_5000 u ON t.col_1 = u.col_1`,
    lines + 1,
    10,
  ],
  [
    'columns of three tables',
    `${preamble}\nSELECT  FROM table_1 a JOIN table_2 b JOIN default.table_3 c`,
    lines + 1,
    8,
  ],
  ['statement start, manual', `${preamble}\n`, lines + 1, 1, true],
];

console.log(`completion provider, ${TABLES} tables x ${COLUMNS} columns (ms per request):`);
console.log(`  index rebuild: median ${build1.median.toFixed(2)}, p95 ${build1.p95.toFixed(2)}`);
let worst = 0;
for (const [name, text, line, column, manual] of cases) {
  const r = measure(() => request(index, text, line, column, manual), 200);
  worst = Math.max(worst, r.p95);
  console.log(
    `  ${name.padEnd(28)} median ${r.median.toFixed(2).padStart(6)}  p95 ${r.p95.toFixed(2).padStart(6)}  max ${r.max
      .toFixed(2)
      .padStart(6)}  (${r.size} items)`,
  );
}
console.log(`  worst p95 ${worst.toFixed(2)} ms against a frame of ${FRAME_MS.toFixed(1)} ms`);

// What every keystroke in a 20,000-line file costs besides Monaco's own work: the run glyphs'
// statement split of the whole text, and a completion request at its end.
const big = Array.from({ length: 20_000 }, (_, i) =>
  i % 4 === 3
    ? ''
    : i % 4 === 2
      ? `  WHERE col_${i % 10} > ${i};`
      : i % 4 === 0
        ? `SELECT col_1, col_2`
        : `  FROM table_${i % TABLES}`,
).join('\n');
const glyphs = measure(() => splitEditorStatements(big), 50);
const typed = `${big}\nSELECT * FROM `;
const typing = measure(() => request(index, typed, 20_001, 15), 50);
console.log(`20,000-line file (ms per keystroke):`);
console.log(
  `  statement split for the glyphs  median ${glyphs.median.toFixed(2)}  p95 ${glyphs.p95.toFixed(2)}  (${glyphs.size} statements)`,
);
console.log(
  `  completion at the end           median ${typing.median.toFixed(2)}  p95 ${typing.p95.toFixed(2)}`,
);

// Monaco lives in its own chunk, loaded the first time an editor or a diff view shows.
const assets = join(dist, 'assets');
let monacoChunk = null;
try {
  for (const name of readdirSync(assets)) {
    if (!name.endsWith('.js')) continue;
    const path = join(assets, name);
    if (readFileSync(path, 'latin1').includes('MonacoEnvironment')) {
      if (!monacoChunk || statSync(path).size > statSync(monacoChunk).size) monacoChunk = path;
    }
  }
} catch {
  monacoChunk = null;
}
const kib = (n) => (n / 1024).toFixed(1);
if (monacoChunk) {
  const raw = statSync(monacoChunk).size;
  const packed = gzipSync(readFileSync(monacoChunk), { level: 9 }).length;
  const worker = readdirSync(assets).find((n) => n.startsWith('editor.worker'));
  const workerRaw = worker ? statSync(join(assets, worker)).size : 0;
  console.log(
    `monaco chunk ${monacoChunk.slice(assets.length + 1)}: ${kib(raw)} KiB raw, ${kib(packed)} KiB gzip`,
  );
  if (worker) console.log(`editor worker ${worker}: ${kib(workerRaw)} KiB raw`);
  console.log(`RESULT editor_monaco_chunk_gzip_kib=${kib(packed)}`);
} else {
  console.log(`no Monaco chunk in ${assets}; build the UI first`);
}
console.log(`RESULT editor_completion_p95_ms=${worst.toFixed(2)}`);
console.log(`RESULT editor_glyph_split_20k_lines_ms=${glyphs.median.toFixed(2)}`);
