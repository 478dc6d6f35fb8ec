// The program's own init script (framework/webview_init.js) with its per-window configuration, as
// the native host injects it into every page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './acl';

/** The os plugin's values the native host hands to every page (platform "macos", as `get_app_info`). */
export const defaultOsInfo = { eol: '\n', os_type: 'macos', platform: 'macos', family: 'unix', version: '14.2', arch: 'x86_64', exe_extension: '' };

export function initScript(label: string, os = defaultOsInfo): string {
  const source = readFileSync(join(repoRoot, 'framework', 'webview_init.js'), 'utf8');
  const at = source.lastIndexOf('__DORRINKALE_CONFIG__');
  return source.slice(0, at) + JSON.stringify({ label, os }) + source.slice(at + '__DORRINKALE_CONFIG__'.length);
}
