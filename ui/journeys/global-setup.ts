// The journeys run against the built interface: the native build's output when it is up to date
// with the sources, else a build of their own.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';
import { buildDir } from '../testing/host/acl';

declare module 'vitest' {
  export interface ProvidedContext {
    distDir: string;
  }
}

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

function newest(path: string): number {
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(stat.mtimeMs, ...readdirSync(path).map((name) => newest(join(path, name))));
}

function fresh(dist: string): boolean {
  const index = join(dist, 'index.html');
  if (!existsSync(index)) return false;
  const sources = ['src', 'public', 'index.html', 'vite.config.ts', 'package-lock.json'].map((p) => newest(join(uiRoot, p)));
  return statSync(index).mtimeMs >= Math.max(...sources);
}

export default function setup(project: TestProject) {
  let dist = join(buildDir(), 'ui', 'dist');
  if (!fresh(dist)) {
    dist = join(buildDir(), 'test-artifacts', 'ui-dist');
    if (!fresh(dist)) {
      const run = spawnSync(process.execPath, [join(uiRoot, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
        cwd: uiRoot,
        stdio: 'inherit',
      });
      if (run.status !== 0) throw new Error('vite build failed');
    }
  }
  project.provide('distDir', dist);
}
