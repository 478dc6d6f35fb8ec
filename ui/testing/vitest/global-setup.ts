// Reads the program's permission lists once for every test file.
import type { TestProject } from 'vitest/node';
import { readAcl } from '../host/acl';
import type { ResolvedAcl } from '../host/scope';

declare module 'vitest' {
  export interface ProvidedContext {
    acl: ResolvedAcl;
  }
}

export default function setup(project: TestProject) {
  project.provide('acl', readAcl());
}
