// A fake native host for the interface's tests. It speaks the protocol of the program's init script
// (framework/webview_init.js): a page posts one JSON text {cmd, json | b64, headers} and gets one
// reply text back: a bytes answer's Base64 alone, or JSON {ok, json}; events and channel messages reach the page through
// `window.__TAURI_INTERNALS__.runCallback(id, data)`. Every call passes the program's real
// permission lists (read from `dk_acl_dump`) and the file, opener and web-request scopes before a
// handler sees it, and lands in the call log either way.
//
// The same host serves Vitest (the page is the test's own happy-dom window) and the Playwright
// journeys (pages in Chromium, reached through a binding); see ui/README.md.
import { admit, pathAllowed, refusal, urlAllowed, type BaseDirs, type ResolvedAcl, type Scope } from './scope';
import type { AppInfo } from '../../src/bindings/misc';
import { encryptForTest, TEST_SECRET } from './string-crypto';
import { VirtualFs } from './vfs';
import { Transfer, type TransferSpec } from './http-transfer';

export type { AppInfo };

export interface HostPage {
  /** The window and web-view label of the page ("main", "indicator"). */
  label: string;
  /** Runs page callback `id` with `data` (an event, a channel message). */
  deliver(id: number, data: unknown): void | Promise<void>;
}

export interface CallRecord {
  window: string;
  cmd: string;
  /** The JSON arguments, or the bytes of a raw body. */
  args: any;
  headers: Record<string, string>;
  /** Set when the call was refused before any handler ran (the refusal text). */
  refused?: string;
}

export interface CallContext {
  window: string;
  headers: Record<string, string>;
  scopes: Scope;
  host: FakeHost;
}

/** Answers one command: the value is the reply, a thrown text (or HostError) the error reply. */
export type Handler = (args: any, call: CallContext) => unknown;

/** An error reply whose value is given exactly (a plain string for the program's own errors). */
export class HostError extends Error {
  constructor(readonly value: unknown) {
    super(typeof value === 'string' ? value : JSON.stringify(value));
  }
}

export const defaultAppInfo: AppInfo = {
  name: 'Dorrinkale',
  version: '1.4.4',
  build_timestamp: '2026-01-01 00:00:00',
  description: 'Dorrinkale is a local AI voice input tool',
  authors: 'Dorrinkale',
  crate_name: 'Dorrinkale',
  target_arch: 'x86_64',
  platform: 'macos',
  os_version: '14.2',
  cpu_arch: 'x86_64',
  fingerprint: '0123456789abcdef',
  host_name: 'test-host',
  os_locale: 'en-US',
  os_timezone: 'Europe/Berlin',
  env: 'test',
};

export const HOME = '/home/tester';
const IDENTIFIER = 'zid.avedozidiri';

/** The base directories as the program lays them out for a user whose home is /home/tester. */
export function defaultBaseDirs(): BaseDirs {
  const data = `${HOME}/.local/share`;
  const config = `${HOME}/.config`;
  const appData = `${data}/${IDENTIFIER}`;
  return {
    HOME,
    DATA: data,
    LOCALDATA: data,
    CONFIG: config,
    CACHE: `${HOME}/.cache`,
    AUDIO: `${HOME}/Music`,
    DESKTOP: `${HOME}/Desktop`,
    DOCUMENT: `${HOME}/Documents`,
    DOWNLOAD: `${HOME}/Downloads`,
    PICTURE: `${HOME}/Pictures`,
    PUBLIC: `${HOME}/Public`,
    TEMPLATE: `${HOME}/Templates`,
    VIDEO: `${HOME}/Videos`,
    EXE: `${HOME}/.local/bin`,
    FONT: `${data}/fonts`,
    RUNTIME: '/run/user/1000',
    TEMP: '/run/user/1000',
    RESOURCE: '/opt/dorrinkale',
    APP: `${config}/${IDENTIFIER}`,
    APPCONFIG: `${config}/${IDENTIFIER}`,
    APPDATA: appData,
    APPLOCALDATA: appData,
    APPCACHE: `${HOME}/.cache/${IDENTIFIER}`,
    APPLOG: `${appData}/logs`,
    LOG: `${appData}/logs`,
  };
}

// The numbers of @tauri-apps/api's BaseDirectory, by scope variable.
const DIRECTORY_NUMBERS: Record<number, string> = {
  1: 'AUDIO', 2: 'CACHE', 3: 'CONFIG', 4: 'DATA', 5: 'LOCALDATA', 6: 'DOCUMENT', 7: 'DOWNLOAD', 8: 'PICTURE',
  9: 'PUBLIC', 10: 'VIDEO', 11: 'RESOURCE', 12: 'TEMP', 13: 'APPCONFIG', 14: 'APPDATA', 15: 'APPLOCALDATA',
  16: 'APPCACHE', 17: 'APPLOG', 18: 'DESKTOP', 19: 'EXE', 20: 'FONT', 21: 'HOME', 22: 'RUNTIME', 23: 'TEMPLATE',
};

interface PageListener {
  window: string;
  event: string;
  target: { kind: string; label?: string };
  handler: number;
  id: number;
}

export interface FakeHostOptions {
  acl: ResolvedAcl;
  appInfo?: Partial<AppInfo>;
  dirs?: BaseDirs;
}

const CHANNEL_PREFIX = '__CHANNEL__:';
const decoder = new TextDecoder();

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(b64: string): Uint8Array {
  const text = atob(b64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export class FakeHost {
  readonly calls: CallRecord[] = [];
  readonly fs = new VirtualFs();
  readonly dirs: BaseDirs;
  appInfo: AppInfo;
  /** Inner sizes of the windows in physical pixels (scale factor 1). */
  readonly windowSizes = new Map<string, { width: number; height: number }>([
    ['main', { width: 1100, height: 700 }],
    ['indicator', { width: 280, height: 34 }],
  ]);

  private readonly acl: ResolvedAcl;
  private readonly pages = new Map<string, HostPage>();
  private readonly handlers = new Map<string, Handler>();
  private readonly defaults = new Map<string, Handler>();
  private listeners: PageListener[] = [];
  private nextListenerId = 1;
  private readonly channelIndex = new Map<string, number>();
  private readonly resources = new Map<number, string>();
  /** The web requests of the pages and their bodies, by resource id (shared with `resources`). */
  private readonly webRequests = new Map<number, { window: string; transfer: Transfer; request?: number; body?: number }>();
  private nextResource = 1;

  constructor(options: FakeHostOptions) {
    this.acl = options.acl;
    this.dirs = options.dirs ?? defaultBaseDirs();
    this.appInfo = { ...defaultAppInfo, ...options.appInfo };
    this.fs.mkdirp(this.dirs.HOME);
    this.installDefaults();
  }

  // --- pages ---

  /** Connects a page; events and channel messages for its label go to `page.deliver`. */
  attach(page: HostPage): () => void {
    this.pages.set(page.label, page);
    return () => {
      if (this.pages.get(page.label) === page) this.pages.delete(page.label);
      this.listeners = this.listeners.filter((l) => l.window !== page.label);
    };
  }

  /** The protocol entry: one message text posted by page `label`, answered by one reply text. */
  async handleMessage(label: string, text: string): Promise<string> {
    const message = JSON.parse(text) as { cmd: string; json?: string; b64?: string; headers?: Record<string, string> };
    const headers = message.headers ?? {};
    const args = message.b64 !== undefined ? fromBase64(message.b64) : JSON.parse(message.json ?? '{}');
    try {
      const value = await this.invoke(label, message.cmd, args, headers);
      if (value instanceof Uint8Array) return toBase64(value);
      return JSON.stringify({ ok: true, json: JSON.stringify(value === undefined ? null : value) });
    } catch (error) {
      const value = error instanceof HostError ? error.value : error instanceof Error ? error.message : error;
      return JSON.stringify({ ok: false, json: JSON.stringify(value ?? null) });
    }
  }

  /** One call as the native side receives it: logged, admitted or refused, then answered. */
  async invoke(window: string, cmd: string, args: any, headers: Record<string, string> = {}): Promise<unknown> {
    const record: CallRecord = { window, cmd, args, headers };
    this.calls.push(record);
    if (!cmd.startsWith('plugin:')) {
      record.refused = `Command ${cmd} not found`;
      throw new HostError(record.refused);
    }
    const bar = cmd.indexOf('|');
    const plugin = cmd.slice('plugin:'.length, bar < 0 ? undefined : bar);
    const admission = admit(this.acl, cmd, plugin, window, window);
    if (!admission.admitted) {
      record.refused = admission.error;
      throw new HostError(admission.error);
    }
    const handler = this.handlers.get(cmd) ?? this.defaults.get(cmd);
    if (!handler) throw new HostError(`Command ${cmd.slice(bar + 1)} not found`);
    // The plugins that take paths and URLs check them against the call's scopes before anything else.
    const scopeRefusal = this.scopeRefusal(plugin, cmd, args, headers, admission.scopes);
    if (scopeRefusal) throw new HostError(scopeRefusal);
    return handler(args, { window, headers, scopes: admission.scopes, host: this });
  }

  // --- answering ---

  /** Answers `cmd` with `handler` from now on (replacing the built-in answer, if any). */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers `cmd` with a fixed value. */
  answer(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  /** Answers `cmd` with an error whose value is `error` (the program's errors are plain texts). */
  fail(cmd: string, error: unknown): this {
    return this.on(cmd, () => {
      throw new HostError(error);
    });
  }

  /** The calls of one command, in order (refused ones included). */
  callsOf(cmd: string): CallRecord[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** The names of the calls made, in order (optionally of one window). */
  commands(window?: string): string[] {
    return this.calls.filter((c) => window === undefined || c.window === window).map((c) => c.cmd);
  }

  // --- events and channels ---

  /** Sends an application-wide event to every page listening to it. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    await this.deliverEvent(event, payload, undefined);
  }

  /** Sends an event to the pages of window `label`. */
  async emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
    await this.deliverEvent(event, payload, label);
  }

  /** Whether some page listens to `event` (from window `label`, if given). */
  isListening(event: string, label?: string): boolean {
    return this.listeners.some((l) => l.event === event && (label === undefined || l.window === label));
  }

  /**
   * The channel a call's argument names ("__CHANNEL__:<id>"): `send` delivers one message, `end`
   * closes it, both to the window that made the call.
   */
  channel(value: unknown, window: string) {
    if (typeof value !== 'string' || !value.startsWith(CHANNEL_PREFIX)) throw new HostError('invalid channel');
    const id = Number(value.slice(CHANNEL_PREFIX.length));
    const key = `${window}:${id}`;
    const next = () => {
      const index = this.channelIndex.get(key) ?? 0;
      this.channelIndex.set(key, index + 1);
      return index;
    };
    return {
      send: async (message: unknown) => this.pages.get(window)?.deliver(id, { message, index: next() }),
      end: async () => this.pages.get(window)?.deliver(id, { end: true, index: next() }),
    };
  }

  private async deliverEvent(event: string, payload: unknown, to: string | undefined): Promise<void> {
    const hits = this.listeners.filter((l) => {
      if (l.event !== event) return false;
      if (to === undefined || l.target.kind === 'Any') return true;
      if (l.target.kind === 'App') return false;
      return l.target.label === to;
    });
    for (const l of hits) await this.pages.get(l.window)?.deliver(l.handler, { event, id: l.id, payload });
  }

  // --- built-in answers of the plugins every page uses ---

  private scopeRefusal(plugin: string, cmd: string, args: any, headers: Record<string, string>, scopes: Scope): string | null {
    if (plugin === 'fs') {
      const raw = args instanceof Uint8Array ? (headers.path !== undefined ? decodeURIComponent(headers.path) : undefined) : args?.path;
      if (raw === undefined) return null; // commands on an open file (rid)
      return typeof raw === 'string' && pathAllowed(raw, scopes, this.dirs) ? null : refusal.forbiddenPath(String(raw));
    }
    if (cmd === 'plugin:opener|open_url') return urlAllowed(String(args?.url), scopes) ? null : refusal.openUrl(String(args?.url));
    if (cmd === 'plugin:opener|open_path') {
      return pathAllowed(String(args?.path), scopes, this.dirs) ? null : refusal.openPath(String(args?.path));
    }
    if (cmd === 'plugin:opener|reveal_item_in_dir') {
      const outside = (Array.isArray(args?.paths) ? args.paths : []).find((p: unknown) => !pathAllowed(String(p), scopes, this.dirs));
      return outside === undefined ? null : refusal.openPath(String(outside));
    }
    if (cmd === 'plugin:http|fetch') {
      const url = String(args?.clientConfig?.url);
      return urlAllowed(url, scopes) ? null : refusal.urlNotAllowed(url);
    }
    return null;
  }

  private fileInfo(path: string) {
    const entry = this.fs.get(path);
    if (!entry) throw new HostError(`failed to get metadata of path: ${path}: No such file or directory (os error 2)`);
    const size = entry.kind === 'file' ? entry.size : 4096;
    return {
      isFile: entry.kind === 'file', isDirectory: entry.kind === 'dir', isSymlink: false, size,
      mtime: entry.mtime, atime: entry.mtime, birthtime: entry.mtime, readonly: false, fileAttributes: null,
      dev: 1, ino: 1, mode: entry.kind === 'file' ? 0o100644 : 0o40755, nlink: 1, uid: 1000, gid: 1000, rdev: 0,
      blksize: 4096, blocks: Math.ceil(size / 512),
    };
  }

  private wrap(fn: () => unknown): unknown {
    try {
      return fn();
    } catch (error) {
      if (error instanceof HostError) throw error;
      throw new HostError(error instanceof Error ? error.message : String(error));
    }
  }

  /** The request or body `rid` of `window`, or the plugin's refusal. */
  private webResource(rid: unknown, window: string) {
    const entry = this.webRequests.get(Number(rid));
    if (!entry || entry.window !== window) throw new HostError(`bad resource id ${rid}`);
    return entry;
  }

  /** Frees a request and its body, as the plugin does at the end of the body and on cancel. */
  private releaseWebRequest(requestRid: number): void {
    const entry = this.webRequests.get(requestRid);
    if (entry?.body !== undefined) this.webRequests.delete(entry.body);
    this.webRequests.delete(requestRid);
  }

  /** The web-request plugin, carried to the real network (its URL scopes are checked before). */
  private installHttp(): void {
    const d = this.defaults;
    d.set('plugin:http|fetch', (args, call) => {
      const config = args.clientConfig as TransferSpec & { proxy?: unknown; danger?: Record<string, unknown> | null };
      if (config.proxy !== undefined && config.proxy !== null) throw new HostError('proxy settings are not supported');
      if (config.danger && Object.values(config.danger).some((v) => v === true)) throw new HostError('dangerous settings are not supported');
      const rid = this.nextResource++;
      this.webRequests.set(rid, { window: call.window, transfer: new Transfer(config) });
      return rid;
    });
    d.set('plugin:http|fetch_send', async (args, call) => {
      const entry = this.webResource(args.rid, call.window);
      if (entry.request !== undefined) throw new HostError(`bad resource id ${args.rid}`);
      let head;
      try {
        head = await entry.transfer.readHead();
      } catch (error) {
        this.releaseWebRequest(args.rid);
        throw new HostError(error);
      }
      const body = this.nextResource++;
      entry.body = body;
      this.webRequests.set(body, { window: call.window, transfer: entry.transfer, request: args.rid });
      if ([101, 103, 204, 205, 304].includes(head.status)) this.releaseWebRequest(args.rid);
      return { ...head, rid: body };
    });
    d.set('plugin:http|fetch_read_body', async (args, call) => {
      const entry = this.webResource(args.rid, call.window);
      if (entry.request === undefined) throw new HostError(`bad resource id ${args.rid}`);
      let piece: Uint8Array;
      try {
        piece = await entry.transfer.read();
      } catch (error) {
        this.releaseWebRequest(entry.request);
        throw new HostError(error);
      }
      if (piece.length === 0) {
        this.releaseWebRequest(entry.request);
        return new Uint8Array([1]);
      }
      const out = new Uint8Array(piece.length + 1);
      out.set(piece);
      return out;
    });
    d.set('plugin:http|fetch_cancel', (args, call) => {
      const entry = this.webResource(args.rid, call.window);
      if (entry.request !== undefined) throw new HostError(`bad resource id ${args.rid}`);
      entry.transfer.cancel();
      this.releaseWebRequest(args.rid);
      return null;
    });
  }

  /** Web requests whose request or body the page has not released yet. */
  openWebRequests(): number {
    return this.webRequests.size;
  }

  private installDefaults(): void {
    const d = this.defaults;
    // event
    d.set('plugin:event|listen', (args, call) => {
      const id = this.nextListenerId++;
      this.listeners.push({ window: call.window, event: args.event, target: args.target, handler: args.handler, id });
      return id;
    });
    d.set('plugin:event|unlisten', (args, call) => {
      this.listeners = this.listeners.filter((l) => !(l.window === call.window && l.event === args.event && l.id === args.eventId));
      return null;
    });
    d.set('plugin:event|emit', async (args) => {
      await this.emit(args.event, args.payload ?? null);
      return null;
    });
    d.set('plugin:event|emit_to', async (args) => {
      if (args.target?.kind === 'Any') await this.emit(args.event, args.payload ?? null);
      else await this.emitTo(args.target.label, args.event, args.payload ?? null);
      return null;
    });
    // path
    d.set('plugin:path|resolve_directory', (args) => {
      const base = this.dirs[DIRECTORY_NUMBERS[args.directory]];
      if (!base) throw new HostError('unknown path');
      return args.path ? joinPaths([base, args.path]) : base;
    });
    d.set('plugin:path|join', (args) => joinPaths(args.paths));
    d.set('plugin:path|normalize', (args) => normalise(args.path));
    d.set('plugin:path|basename', (args) => args.path.split('/').filter(Boolean).pop() ?? '');
    d.set('plugin:path|dirname', (args) => args.path.replace(/\/[^/]*\/?$/, '') || '/');
    d.set('plugin:path|is_absolute', (args) => String(args.path).startsWith('/'));
    // fs (paths checked against the call's scopes, as the native plugin does)
    d.set('plugin:fs|exists', (args) => this.fs.exists(pathOf(args)));
    d.set('plugin:fs|read_text_file', (args) => this.wrap(() => this.fs.read(pathOf(args))));
    d.set('plugin:fs|read_file', (args) => this.wrap(() => this.fs.read(pathOf(args))));
    const writeBody = (body: unknown, call: CallContext) => {
      const path = normalise(decodeURIComponent(call.headers.path ?? ''));
      const bytes = body instanceof Uint8Array ? body : new TextEncoder().encode(String(body));
      return this.wrap(() => {
        this.fs.write(path, bytes);
        return null;
      });
    };
    d.set('plugin:fs|write_text_file', writeBody);
    d.set('plugin:fs|write_file', writeBody);
    d.set('plugin:fs|mkdir', (args) =>
      this.wrap(() => {
        const path = pathOf(args);
        if (args.options?.recursive) this.fs.mkdirp(path);
        else this.fs.mkdir(path);
        return null;
      }),
    );
    d.set('plugin:fs|remove', (args) =>
      this.wrap(() => {
        this.fs.remove(pathOf(args), Boolean(args.options?.recursive));
        return null;
      }),
    );
    d.set('plugin:fs|stat', (args) => this.fileInfo(pathOf(args)));
    d.set('plugin:fs|lstat', (args) => this.fileInfo(pathOf(args)));
    d.set('plugin:fs|size', (args) => this.fileInfo(pathOf(args)).size);
    d.set('plugin:fs|open', (args) => {
      const path = pathOf(args);
      if (!this.fs.exists(path)) throw new HostError(`failed to open file at path: ${path} with error: No such file or directory (os error 2)`);
      const rid = this.nextResource++;
      this.resources.set(rid, path);
      return rid;
    });
    d.set('plugin:fs|fstat', (args) => {
      const path = this.resources.get(args.rid);
      if (path === undefined) throw new HostError('resource not found');
      return this.fileInfo(path);
    });
    this.installHttp();
    d.set('plugin:resources|close', (args) => {
      this.resources.delete(args.rid);
      return null;
    });
    // the page's own window
    d.set('plugin:window|inner_size', (args) => this.windowSizes.get(args.label) ?? { width: 0, height: 0 });
    d.set('plugin:window|scale_factor', () => 1);
    d.set('plugin:window|set_size', (args) => {
      const size = args.value?.Logical ?? args.value?.Physical ?? args.value;
      this.windowSizes.set(args.label, { width: size.width, height: size.height });
      return null;
    });
    d.set('plugin:window|start_dragging', () => null);
    // the program's own plugins that every start-up calls
    d.set('plugin:misc|get_app_info', () => ({ ...this.appInfo }));
    // The request headers of update checks and model downloads are made with it.
    d.set('plugin:misc|encrypt_string', (args) => encryptForTest(String(args.plaintext), args.secret ?? TEST_SECRET));
    d.set('plugin:trayv2|set_locale', () => ({ status: 'ok' }));
    for (const name of ['window_show', 'window_hide', 'window_maximize', 'window_unmaximize', 'window_minimize', 'window_close', 'window_set_dock_visibility'])
      d.set(`plugin:windows|${name}`, () => null);
    d.set('plugin:windows|window_is_maximized', () => false);
  }
}

const pathOf = (args: { path?: unknown }) => normalise(String(args.path));

/** "." and ".." removed, one "/" between components (the host's lexical normalisation). */
function normalise(path: string): string {
  const absolute = path.startsWith('/');
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return (absolute ? '/' : '') + out.join('/');
}

function joinPaths(paths: string[]): string {
  let out = '';
  for (const p of paths) {
    if (p.startsWith('/')) out = p;
    else out = out === '' ? p : `${out.replace(/\/+$/, '')}/${p}`;
  }
  return normalise(out);
}

export function bytesText(value: unknown): string {
  return value instanceof Uint8Array ? decoder.decode(value) : String(value);
}
