// The permission check and the scope matching of the native host, written again for the fake host
// so that tests are refused exactly where the program refuses. The rules follow framework/acl.cpp
// and framework/scope.cpp: a path is normalised lexically (the fake file system has no links), "*"
// and "?" stay inside one component, "**" spans components, and a component that starts with "."
// is reached only by a pattern component that starts with "." too. URLs are compared part by part.

export interface ScopeEntry {
  path?: string;
  url?: string;
}

export interface Scope {
  allow: ScopeEntry[];
  deny: ScopeEntry[];
}

export interface Grant {
  scopeId: number | null;
  windows: string[];
  webviews: string[];
  origin: 'local' | { remote: string };
}

export interface ResolvedAcl {
  allowedCommands: Record<string, Grant[]>;
  deniedCommands: Record<string, Grant[]>;
  commandScopes: Record<string, Scope>;
  globalScopes: Record<string, Scope>;
}

export interface Admission {
  admitted: boolean;
  error?: string;
  scopes: Scope;
}

/** "*" matches any run of characters, "?" one character (window labels, path components). */
export function labelMatches(pattern: string, label: string): boolean {
  let p = 0;
  let l = 0;
  let star = -1;
  let mark = 0;
  while (l < label.length) {
    if (p < pattern.length && (pattern[p] === '?' || pattern[p] === label[l])) {
      p++;
      l++;
    } else if (p < pattern.length && pattern[p] === '*') {
      star = p++;
      mark = l;
    } else if (star >= 0) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.length && pattern[p] === '*') p++;
  return p === pattern.length;
}

/** Steps 3 to 5 and 7 of the admission of one plugin command from one of the program's pages. */
export function admit(acl: ResolvedAcl, invokeName: string, plugin: string, window: string, webview: string): Admission {
  const matches = (g: Grant) =>
    g.origin === 'local' &&
    (g.windows.some((w) => labelMatches(w, window)) || g.webviews.some((w) => labelMatches(w, webview)));
  const refused: Admission = { admitted: false, error: `Command ${invokeName} not allowed by ACL`, scopes: { allow: [], deny: [] } };
  if ((acl.deniedCommands[invokeName] ?? []).some(matches)) return refused;
  const grants = (acl.allowedCommands[invokeName] ?? []).filter(matches);
  if (grants.length === 0) return refused;
  const scopes: Scope = { allow: [], deny: [] };
  const ids: number[] = [];
  for (const g of grants) if (g.scopeId !== null && !ids.includes(g.scopeId)) ids.push(g.scopeId);
  for (const id of ids) {
    const s = acl.commandScopes[String(id)];
    scopes.allow.push(...s.allow);
    scopes.deny.push(...s.deny);
  }
  const global = acl.globalScopes[plugin];
  if (global) {
    scopes.allow.push(...global.allow);
    scopes.deny.push(...global.deny);
  }
  return { admitted: true, scopes };
}

/** Absolute path with "." and ".." removed; null for a relative path or one that climbs above "/". */
export function normalisePath(path: string): string | null {
  if (!path.startsWith('/')) return null;
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length === 0) return null;
      out.pop();
    } else {
      out.push(part);
    }
  }
  return '/' + out.join('/');
}

const components = (path: string) => path.split('/').filter((c) => c !== '');

function componentMatches(pattern: string, name: string): boolean {
  if (name.startsWith('.') && !pattern.startsWith('.')) return false;
  return labelMatches(pattern, name);
}

function matchComponents(pat: string[], p: number, name: string[], n: number): boolean {
  while (p < pat.length) {
    if (pat[p] === '**') {
      const last = p + 1 === pat.length;
      for (let k = n + (last ? 1 : 0); k <= name.length; k++) {
        if (k > n && name[k - 1].startsWith('.')) break;
        if (matchComponents(pat, p + 1, name, k)) return true;
      }
      return false;
    }
    if (n >= name.length || !componentMatches(pat[p], name[n])) return false;
    p++;
    n++;
  }
  return n === name.length;
}

export function globMatches(pattern: string, path: string): boolean {
  return matchComponents(components(pattern), 0, components(path), 0);
}

/** Base directories by their scope variable names ("APPDATA", "HOME", ...). */
export type BaseDirs = Record<string, string>;

function expandPattern(pattern: string, dirs: BaseDirs): string | null {
  if (pattern === '') return null;
  if (!pattern.startsWith('$')) {
    if (pattern.startsWith('/')) return pattern;
    if (pattern.startsWith('**')) return '/' + pattern;
    return null;
  }
  const slash = pattern.indexOf('/');
  const variable = pattern.slice(1, slash < 0 ? undefined : slash);
  const base = dirs[variable];
  if (!base) return null;
  const norm = normalisePath(base);
  if (norm === null) return null;
  if (slash < 0) return norm;
  return (norm === '/' ? '' : norm) + '/' + pattern.slice(slash + 1);
}

function anyPathEntry(path: string, entries: ScopeEntry[], dirs: BaseDirs): boolean {
  const name = components(path);
  return entries.some((e) => {
    if (typeof e.path !== 'string') return false;
    const expanded = expandPattern(e.path, dirs);
    return expanded !== null && matchComponents(components(expanded), 0, name, 0);
  });
}

export function pathAllowed(path: string, scopes: Scope, dirs: BaseDirs): boolean {
  const norm = normalisePath(path);
  if (norm === null) return false;
  return anyPathEntry(norm, scopes.allow, dirs) && !anyPathEntry(norm, scopes.deny, dirs);
}

interface ParsedUrl {
  scheme: string;
  hasAuthority: boolean;
  host: string;
  port: number | null;
  rest: string;
}

const SPECIAL = new Set(['http', 'https', 'ws', 'wss', 'ftp', 'file']);
const DEFAULT_PORT: Record<string, number> = { http: 80, ws: 80, https: 443, wss: 443, ftp: 21 };

function parseUrl(url: string): ParsedUrl | null {
  for (const ch of url) {
    const c = ch.charCodeAt(0);
    if (c <= 0x20 || c >= 0x7f || ch === '\\') return null;
  }
  const colon = url.indexOf(':');
  if (colon <= 0) return null;
  const scheme = url.slice(0, colon);
  if (!/^[A-Za-z][A-Za-z0-9+.-]*$/.test(scheme)) return null;
  const out: ParsedUrl = { scheme: scheme.toLowerCase(), hasAuthority: false, host: '', port: null, rest: '' };
  let rest = url.slice(colon + 1);
  if (!rest.startsWith('//')) {
    if (SPECIAL.has(out.scheme)) return null;
    out.rest = rest;
    return out;
  }
  rest = rest.slice(2);
  const end = rest.search(/[/?#]/);
  let authority = end < 0 ? rest : rest.slice(0, end);
  out.rest = end < 0 ? '' : rest.slice(end);
  out.hasAuthority = true;
  const at = authority.lastIndexOf('@');
  if (at >= 0) authority = authority.slice(at + 1);
  let host = authority;
  let port = '';
  if (authority.startsWith('[')) {
    const close = authority.indexOf(']');
    if (close < 0) return null;
    host = authority.slice(0, close + 1);
    const after = authority.slice(close + 1);
    if (after !== '') {
      if (!after.startsWith(':')) return null;
      port = after.slice(1);
    }
  } else {
    const c = authority.indexOf(':');
    if (c >= 0) {
      host = authority.slice(0, c);
      port = authority.slice(c + 1);
    }
  }
  const bracketed = host.startsWith('[');
  for (const ch of host) {
    if (!(/[A-Za-z0-9._-]/.test(ch) || (bracketed && /[[\]:]/.test(ch)))) return null;
  }
  out.host = host.toLowerCase();
  if (out.host === '' && SPECIAL.has(out.scheme) && out.scheme !== 'file') return null;
  if (port !== '') {
    if (!/^[0-9]+$/.test(port) || Number(port) > 65535) return null;
    if (DEFAULT_PORT[out.scheme] !== Number(port)) out.port = Number(port);
  }
  return out;
}

export function urlMatches(pattern: string, text: string): boolean {
  const url = parseUrl(text);
  if (!url) return false;
  const colon = pattern.indexOf(':');
  if (colon < 0 || pattern.slice(0, colon).toLowerCase() !== url.scheme) return false;
  let rest = pattern.slice(colon + 1);
  if (!rest.startsWith('//')) return !url.hasAuthority && labelMatches(rest, url.rest);
  if (!url.hasAuthority) return false;
  rest = rest.slice(2);
  const slash = rest.indexOf('/');
  const authority = slash < 0 ? rest : rest.slice(0, slash);
  const path = slash < 0 ? '' : rest.slice(slash);
  let host = authority;
  let port = '';
  let hasPort = false;
  if (!authority.startsWith('[')) {
    const c = authority.indexOf(':');
    if (c >= 0) {
      host = authority.slice(0, c);
      port = authority.slice(c + 1);
      hasPort = true;
    }
  }
  const anyHost = host === '*' || host === '**';
  if (!anyHost) {
    const h = host.toLowerCase();
    if (h.startsWith('*.')) {
      const suffix = h.slice(1);
      if (!(url.host.length > suffix.length && url.host.endsWith(suffix))) return false;
    } else if (h !== url.host) {
      return false;
    }
  }
  if (hasPort) {
    if (port !== '*') {
      if (!/^[0-9]+$/.test(port)) return false;
      const actual = url.port ?? DEFAULT_PORT[url.scheme] ?? 0;
      if (actual !== Number(port)) return false;
    }
  } else if (!anyHost && url.port !== null) {
    return false;
  }
  if (path !== '' && path !== '/**' && path !== '/*') {
    const urlPath = url.rest.split(/[?#]/)[0];
    if (!labelMatches(path, urlPath === '' ? '/' : urlPath)) return false;
  }
  return true;
}

export function urlAllowed(url: string, scopes: Scope): boolean {
  const any = (entries: ScopeEntry[]) => entries.some((e) => typeof e.url === 'string' && urlMatches(e.url, url));
  return any(scopes.allow) && !any(scopes.deny);
}

export const refusal = {
  forbiddenPath: (path: string) => `forbidden path: ${path}`,
  urlNotAllowed: (url: string) => `url not allowed on the configured scope: ${url}`,
  openUrl: (url: string) => `Not allowed to open url ${url}`,
  openPath: (path: string) => `Not allowed to open path ${path}`,
};
