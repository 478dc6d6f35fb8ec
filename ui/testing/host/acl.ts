// The program's resolved permission lists, read from the `dk_acl_dump` tool of the native build so
// that the fake host refuses exactly what the program refuses. DK_ACL_DUMP names the tool; else it
// is looked for in the build folder (DK_BUILD_DIR, default <repository>/build).
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { ResolvedAcl } from './scope';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export function buildDir(): string {
  return process.env.DK_BUILD_DIR ? resolve(process.env.DK_BUILD_DIR) : join(repoRoot, 'build');
}

export function aclDumpPath(): string {
  return process.env.DK_ACL_DUMP ?? join(buildDir(), 'framework', 'dk_acl_dump');
}

export function readAcl(): ResolvedAcl {
  const tool = aclDumpPath();
  if (!existsSync(tool)) {
    throw new Error(`${tool} is missing: build the native half first (scripts/setup.sh) or set DK_ACL_DUMP`);
  }
  return JSON.parse(execFileSync(tool, { encoding: 'utf8' })) as ResolvedAcl;
}
