// Journeys: the built interface in Debian's Chromium, each window a page whose native host is the
// fake host (reached through a binding), with the program's own init script injected first.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { inject } from 'vitest';
import { buildDir } from '../testing/host/acl';
import { FakeHost, type FakeHostOptions } from '../testing/host/fake-host';
import { bytesCallMessage, initScript, INVOKE_HEADERS, INVOKE_URL } from '../testing/host/init-script';

export const ORIGIN = 'http://dorrinkale.test';
export const artifactsDir = join(buildDir(), 'test-artifacts');

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.ico': 'image/vnd.microsoft.icon',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

export interface JourneyWindow {
  page: Page;
  /** Console errors and uncaught exceptions of the page, in order. */
  errors: string[];
}

export class Journey {
  readonly host: FakeHost;
  private context!: BrowserContext;
  private profile = '';

  constructor(options: Partial<FakeHostOptions> = {}) {
    this.host = new FakeHost({ acl: options.acl ?? inject('acl'), appInfo: options.appInfo, dirs: options.dirs });
  }

  async start(): Promise<this> {
    this.profile = mkdtempSync(join(tmpdir(), 'dk-journey-'));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: process.env.DK_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_FLAGS,
      viewport: { width: 1100, height: 700 },
      deviceScaleFactor: 1,
      locale: 'en-US',
    });
    const dist = inject('distDir');
    // The asset server: files of the build, every other path answered with the page shell; nothing
    // leaves the machine.
    await this.context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      const path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
      let body: Buffer;
      let type = TYPES[extname(path)] ?? 'application/octet-stream';
      try {
        body = readFileSync(join(dist, path === '/' ? 'index.html' : path));
      } catch {
        body = readFileSync(join(dist, 'index.html'));
        type = TYPES['.html'];
      }
      return route.fulfill({ status: 200, body, contentType: type, headers: { 'access-control-allow-origin': '*' } });
    });
    return this;
  }

  /** Opens the window `label` at `path` ("/app/new", "/indicator?..."), connected to the host. */
  async open(label: string, path: string, viewport?: { width: number; height: number }): Promise<JourneyWindow> {
    const page = await this.context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    const errors: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.exposeBinding('__dkHostPost', (_source, text: string) => this.host.handleMessage(label, text));
    await page.addInitScript(() => {
      const post = (text: string) => (window as unknown as { __dkHostPost(t: string): Promise<string> }).__dkHostPost(text);
      (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { ipc: { postMessage: post } } };
    });
    await page.addInitScript({ content: initScript(label) });
    await page.route(`${INVOKE_URL}**`, async (route) => {
      const request = route.request();
      const message = bytesCallMessage(request.url(), request.postDataBuffer() ?? new Uint8Array(), await request.headerValue(INVOKE_HEADERS));
      const body = await this.host.handleMessage(label, message);
      return route.fulfill({ status: 200, body, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' } });
    });
    this.host.attach({
      label,
      deliver: async (id, data) => {
        await page.evaluate(([i, d]) => (window as any).__TAURI_INTERNALS__.runCallback(i, d), [id, data] as const);
      },
    });
    await page.goto(ORIGIN + path);
    return { page, errors };
  }

  /** Saves a screenshot of `page` as build/test-artifacts/<name>.png. */
  async screenshot(page: Page, name: string): Promise<string> {
    mkdirSync(artifactsDir, { recursive: true });
    const path = join(artifactsDir, `${name}.png`);
    await page.screenshot({ path });
    return path;
  }

  async stop(): Promise<void> {
    await this.context?.close();
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
  }
}
