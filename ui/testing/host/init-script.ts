// The program's own init script (framework/webview_init.js) with its per-window configuration, as
// the native host injects it into every page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './acl';

/** The os plugin's values the native host hands to every page (platform "macos", as `get_app_info`). */
export const defaultOsInfo = { eol: '\n', os_type: 'macos', platform: 'macos', family: 'unix', version: '14.2', arch: 'x86_64', exe_extension: '' };

/** Where the init script POSTs calls whose argument is a bytes body (the program: its own scheme). */
export const INVOKE_URL = 'http://ipc.dorrinkale.test/__invoke__/';
/** The request header that carries such a call's headers, percent-encoded JSON. */
export const INVOKE_HEADERS = 'dorrinkale-headers';

export function initScript(label: string, os = defaultOsInfo): string {
  const source = readFileSync(join(repoRoot, 'framework', 'webview_init.js'), 'utf8');
  const at = source.lastIndexOf('__DORRINKALE_CONFIG__');
  // No media server here: a media element given a file of the asset scheme does not play.
  const config = { label, os, invokeUrl: INVOKE_URL, invokeHeaders: INVOKE_HEADERS, media: null };
  return source.slice(0, at) + JSON.stringify(config) + source.slice(at + '__DORRINKALE_CONFIG__'.length);
}

/** The message text of a bytes call as the host's message handler takes it. */
export function bytesCallMessage(url: string, body: Uint8Array, headers: string | null): string {
  const cmd = decodeURIComponent(url.slice(INVOKE_URL.length));
  const b64 = Buffer.from(body).toString('base64');
  return JSON.stringify({ cmd, b64, headers: headers ? JSON.parse(decodeURIComponent(headers)) : {} });
}
