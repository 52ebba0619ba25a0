// Sums the reports of every suite into the one closing line of `make test`. A suite that left no
// report counts as one failure, so a crash can never look like success.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;
const notes = [];

for (const name of readdirSync(dir).filter((f) => f.startsWith('check-'))) {
  const ok = readFileSync(join(dir, name), 'utf8').trim() === 'pass';
  if (ok) passed += 1;
  else {
    failed += 1;
    notes.push(`${name.slice(6)} failed`);
  }
}

function suite(file, read) {
  const path = join(dir, file);
  if (!existsSync(path)) {
    failed += 1;
    notes.push(`${file}: no report (the suite did not run to its end)`);
    return;
  }
  try {
    const r = read(readFileSync(path, 'utf8'));
    passed += r.passed;
    failed += r.failed;
    skipped += r.skipped ?? 0;
    if (r.failed) notes.push(`${file}: ${r.failed} failed`);
  } catch (e) {
    failed += 1;
    notes.push(`${file}: unreadable report (${e.message})`);
  }
}

suite('ctest.xml', (xml) => {
  const cases = xml.match(/<testcase\b[^>]*?(\/>|>[\s\S]*?<\/testcase>)/g) ?? [];
  let p = 0;
  let f = 0;
  let s = 0;
  for (const c of cases) {
    if (/status="fail"/.test(c) || /<failure/.test(c)) f += 1;
    else if (/status="(notrun|disabled)"/.test(c) || /<skipped/.test(c)) s += 1;
    else p += 1;
  }
  return { passed: p, failed: f, skipped: s };
});

suite('vitest.json', (text) => {
  const j = JSON.parse(text);
  return {
    passed: j.numPassedTests,
    failed: j.numFailedTests + (j.success === false && j.numFailedTests === 0 ? 1 : 0),
    skipped: (j.numPendingTests ?? 0) + (j.numTodoTests ?? 0),
  };
});

suite('playwright.json', (text) => {
  const s = JSON.parse(text).stats;
  return { passed: s.expected + s.flaky, failed: s.unexpected, skipped: s.skipped };
});

for (const n of notes) console.log(`  - ${n}`);
console.log(`tests: ${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
