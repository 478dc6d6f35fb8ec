// The interface's test command for CI: runs the node test files under ui/ (none yet beyond what the
// native suites cover) and ends with one line "N passed, N failed".
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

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

const files = testFiles(new URL('..', import.meta.url).pathname);
let passed = 0;
let failed = 0;
if (files.length > 0) {
  const run = spawnSync(process.execPath, ['--test', '--test-reporter=tap', ...files], { encoding: 'utf8' });
  process.stdout.write(run.stdout);
  process.stderr.write(run.stderr);
  passed = Number(/^# pass (\d+)/m.exec(run.stdout)?.[1] ?? 0);
  failed = Number(/^# fail (\d+)/m.exec(run.stdout)?.[1] ?? 0);
  if (run.status !== 0 && failed === 0) failed = 1;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
