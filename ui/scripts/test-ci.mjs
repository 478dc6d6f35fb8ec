// The interface's test command for CI: the node test files under ui/ (*.test.mjs), then Vitest's
// unit tests and Playwright journeys (*.test.ts, *.journey.ts); ends with one line
// "N passed, N failed" summing all of them. The fake host reads the permission lists from the
// native build's dk_acl_dump (DK_BUILD_DIR, default <repository>/build).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const uiRoot = new URL('..', import.meta.url).pathname;

function testFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name === 'dist' || entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...testFiles(path));
    else if (/\.test\.m?js$/.test(entry.name)) out.push(path);
  }
  return out;
}

let passed = 0;
let failed = 0;

const files = testFiles(uiRoot);
if (files.length > 0) {
  const run = spawnSync(process.execPath, ['--test', '--test-reporter=tap', ...files], { encoding: 'utf8' });
  process.stdout.write(run.stdout);
  process.stderr.write(run.stderr);
  const ok = Number(/^# pass (\d+)/m.exec(run.stdout)?.[1] ?? 0);
  const bad = Number(/^# fail (\d+)/m.exec(run.stdout)?.[1] ?? 0);
  passed += ok;
  failed += bad === 0 && run.status !== 0 ? 1 : bad;
}

// Vitest: unit tests (happy-dom) and journeys (Chromium); the end-to-end tests run under ctest, counted from its JSON report.
const reportDir = mkdtempSync(join(tmpdir(), 'dk-vitest-'));
const report = join(reportDir, 'report.json');
const vitest = spawnSync(
  process.execPath,
  [join(uiRoot, 'node_modules/vitest/vitest.mjs'), 'run', '--project', 'unit', '--project', 'journeys', '--reporter=default', '--reporter=json', `--outputFile.json=${report}`],
  { cwd: uiRoot, stdio: 'inherit', env: process.env },
);
if (existsSync(report)) {
  const result = JSON.parse(readFileSync(report, 'utf8'));
  passed += result.numPassedTests;
  failed += result.numFailedTests;
  // A file that fails before its tests run (a broken import, a missing tool) counts once.
  failed += result.testResults.filter((f) => f.status === 'failed' && f.assertionResults.length === 0).length;
  if (vitest.status !== 0 && result.numFailedTests === 0 && failed === 0) failed = 1;
} else {
  failed += 1;
}
rmSync(reportDir, { recursive: true, force: true });

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
