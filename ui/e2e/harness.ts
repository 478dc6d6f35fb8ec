// The real program, driven by WebKit's WebDriver: each test starts it with a private home (its own
// data, config and cache folders), on the display and session bus that session.sh set up, and talks
// to its web views through selenium-webdriver. The program's log (and, with developer extras on, the
// pages' console) is kept for the test to read; a GTK or GLib assertion in it fails `stop()`.
import { spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Capabilities, until, WebDriver, type WebElement } from 'selenium-webdriver';
import { expect } from 'vitest';
import { Executor, HttpClient } from 'selenium-webdriver/http';

export const buildDir = resolve(process.env.DK_BUILD_DIR ?? fileURLToPath(new URL('../../build', import.meta.url)));
/** A GTK or GLib assertion in a program's output; the native test scripts and ctest read the same pattern. */
const GLIB_CRITICAL = new RegExp(
  readFileSync(new URL('../../framework/tests/glib_criticals.regex', import.meta.url), 'utf8').trim(),
);
export const artifactsDir = join(buildDir, 'test-artifacts');
export const programPath = join(buildDir, 'app/dorrinkale');
const IDENTIFIER = 'zid.avedozidiri';

export interface ProgramDirs {
  home: string;
  config: string;
  data: string;
  cache: string;
  /** The interface's data folder (BaseDirectory.AppData). */
  appData: string;
}

export interface StartOptions {
  /** Writes files into the private home before the program starts. */
  seed?: (dirs: ProgramDirs) => void | Promise<void>;
  env?: Record<string, string>;
  args?: string[];
  /** How long the first page may take to load (ms). */
  startTimeout?: number;
  /** The program to run in place of the shipped one (a test build of it). */
  binary?: string;
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  await new Promise((ok) => server.close(ok));
  return port;
}

async function waitForDriver(url: string, driver: ChildProcess, timeout: number): Promise<void> {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driver.exitCode}`);
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

/** Whether a process runs (and is no zombie waiting for its parent). */
export function running(pid: number): boolean {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export class Program {
  readonly dirs: ProgramDirs;
  driver!: WebDriver;
  private drivers: ChildProcess[] = [];
  private output: string[] = [];

  private constructor(private readonly root: string) {
    const data = join(root, 'data');
    this.dirs = {
      home: join(root, 'home'),
      config: join(root, 'config'),
      data,
      cache: join(root, 'cache'),
      appData: join(data, IDENTIFIER),
    };
    for (const dir of Object.values(this.dirs)) mkdirSync(dir, { recursive: true });
  }

  static async start(options: StartOptions = {}): Promise<Program> {
    const program = new Program(mkdtempSync(join(tmpdir(), 'dk-e2e-')));
    await options.seed?.(program.dirs);
    await program.launch(options);
    return program;
  }

  private async launch(options: StartOptions): Promise<void> {
    const port = await freePort();
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: this.dirs.home,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CACHE_HOME: this.dirs.cache,
      NO_COLOR: '1',
      RUST_LOG: process.env.RUST_LOG ?? 'info',
      // The pages' console reaches the program's output, where consoleErrors() reads it.
      DK_WEBVIEW_DEVTOOLS: '1',
      ...options.env,
    };
    const url = await this.startDriver(env, []);
    const capabilities = {
      'webkitgtk:browserOptions': { binary: options.binary ?? programPath, args: ['--automation', ...(options.args ?? [])] },
    };
    await this.openSession(url, capabilities, options.startTimeout ?? 60_000);
  }

  /** A WebKitWebDriver of this program's; its output and the program's are kept. Answers its URL. */
  private async startDriver(env: NodeJS.ProcessEnv, args: string[]): Promise<string> {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.drivers.push(driver);
    const keep = (chunk: Buffer) => this.output.push(chunk.toString('utf8'));
    driver.stdout!.on('data', keep);
    driver.stderr!.on('data', keep);
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url, driver, 10_000);
    return url;
  }

  private async openSession(url: string, capabilities: object, timeout: number): Promise<void> {
    // A program that never allows the session leaves the request waiting with no answer at all.
    // No browser name: the driver takes the program named in the options as its browser.
    const session = WebDriver.createSession(new Executor(new HttpClient(url)), new Capabilities(capabilities));
    let timer: NodeJS.Timeout | undefined;
    this.driver = await Promise.race([
      session.getSession().then(() => session),
      new Promise<never>((_, fail) => {
        timer = setTimeout(() => fail(new Error(`no WebDriver session after ${timeout} ms:\n${this.log()}`)), timeout);
      }),
    ]).finally(() => clearTimeout(timer));
    await this.driver.manage().setTimeouts({ script: 30_000, pageLoad: timeout });
  }

  /**
   * Drives the process that took this program's place (a restart starts it, not the driver): a new
   * session through the inspector server it inherited. The earlier drivers stay, as they hold the
   * other ends of its output.
   */
  async attach(pid: number, timeout = 30_000): Promise<void> {
    const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    const inspector = environ.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
    if (!inspector) throw new Error(`process ${pid} has no inspector server`);
    const url = await this.startDriver(process.env, [`--target=${inspector}`]);
    await this.openSession(url, {}, timeout);
  }

  /** Switches the driver to the web view of the window with this label. */
  async window(label: string, timeout = 15_000): Promise<void> {
    const end = Date.now() + timeout;
    for (;;) {
      for (const handle of await this.driver.getAllWindowHandles()) {
        await this.driver.switchTo().window(handle);
        const current = await this.driver
          .executeScript<string | null>('return window.__TAURI_INTERNALS__?.metadata?.currentWindow?.label ?? null')
          .catch(() => null);
        if (current === label) return;
      }
      if (Date.now() > end) throw new Error(`no web view of window "${label}"`);
      await new Promise((ok) => setTimeout(ok, 100));
    }
  }

  async waitFor(css: string, timeout = 15_000): Promise<WebElement> {
    const element = await this.driver.wait(until.elementLocated(By.css(css)), timeout, `no element ${css}`);
    await this.driver.wait(until.elementIsVisible(element), timeout, `${css} is not visible`);
    return element;
  }

  /**
   * Waits until an element matching `css` has text matching `pattern`; answers that text. Read in
   * the page, so that elements re-rendered meanwhile (toasts, rows) are no stale references.
   */
  async waitForText(css: string, pattern: RegExp, timeout = 15_000): Promise<string> {
    let texts: string[] = [];
    let found: string | undefined;
    await this.driver
      .wait(
        async () => {
          texts = await this.driver.executeScript<string[]>(
            'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())',
            css,
          );
          found = texts.find((text) => pattern.test(text));
          return found !== undefined;
        },
        timeout,
      )
      .catch(() => {
        throw new Error(`no ${css} with text ${pattern}; last seen: ${JSON.stringify(texts)}`);
      });
    return found!;
  }

  /** Runs an async function body in the current page; `done` is the last argument. */
  run<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.driver.executeAsyncScript<T>(script, ...args);
  }

  /** Invokes a command from the current page as the interface does, and answers its reply. */
  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.run<{ ok: boolean; value: T }>(
      `const done = arguments[arguments.length - 1];
       window.__TAURI_INTERNALS__.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, value: String(error) }));`,
      cmd,
      args,
    ).then((answer) => {
      if (!answer.ok) throw new Error(`${cmd}: ${answer.value}`);
      return answer.value;
    });
  }

  /** Saves the current web view as build/test-artifacts/e2e-<name>.png; answers the path. */
  async screenshot(name: string): Promise<string> {
    mkdirSync(artifactsDir, { recursive: true });
    const path = join(artifactsDir, `e2e-${name}.png`);
    writeFileSync(path, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
    return path;
  }

  /** The running processes whose home is this program's private one. */
  processes(): number[] {
    const mark = `\0HOME=${this.dirs.home}\0`;
    return readdirSync('/proc')
      .filter((entry) => /^\d+$/.test(entry))
      .map(Number)
      .filter((pid) => {
        try {
          return running(pid) && `\0${readFileSync(`/proc/${pid}/environ`, 'utf8')}`.includes(mark);
        } catch {
          return false;
        }
      });
  }

  /** Everything the driver and the program wrote so far. */
  log(): string {
    return this.output.join('');
  }

  /** The lines of the output that hold a GTK or GLib assertion. */
  glibCriticals(): string[] {
    return this.log()
      .split('\n')
      .filter((line) => GLIB_CRITICAL.test(line));
  }

  /** The pages' console errors, as the program logged them. */
  consoleErrors(): string[] {
    return this.log()
      .split('\n')
      .filter((line) => /^CONSOLE \w+ ERROR/.test(line));
  }

  async stop(): Promise<void> {
    // Ending the session closes the view, and the program quits on its own.
    await this.driver?.quit().catch(() => undefined);
    await Promise.all(
      this.drivers
        .filter((driver) => driver.exitCode === null)
        .map((driver) => {
          const ended = new Promise((ok) => driver.once('exit', ok));
          driver.kill('SIGTERM');
          return Promise.race([ended, new Promise((ok) => setTimeout(ok, 5_000))]);
        }),
    );
    // A program the driver did not start (a restart's) and the web processes of any outlive the
    // session; they end before their home goes, politely if they will.
    for (const signal of ['SIGTERM', 'SIGKILL'] as const) {
      for (const pid of this.processes()) process.kill(pid, signal);
      for (let i = 0; i < 50 && this.processes().length > 0; i++) await new Promise((ok) => setTimeout(ok, 100));
    }
    // The program may still be writing its caches while it ends.
    rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    saveOutput(this.log());
    const criticals = this.glibCriticals();
    if (criticals.length > 0) throw new Error(`GTK or GLib assertions in the program's output:\n${criticals.join('\n')}`);
  }
}

const savedOutputs = new Set<string>();

/**
 * Keeps what the driver and the program wrote as build/test-artifacts/e2e-<test file>.log (the
 * programs one file starts, one after another), for a failure that only the program's log explains.
 */
function saveOutput(output: string): void {
  const file = basename(expect.getState().testPath ?? 'program').replace(/\.[^/]*$/, '');
  const path = join(artifactsDir, `e2e-${file}.log`);
  mkdirSync(artifactsDir, { recursive: true });
  if (savedOutputs.has(path)) appendFileSync(path, output);
  else writeFileSync(path, output);
  savedOutputs.add(path);
}

/**
 * A server of the test's own on 127.0.0.1 (on `port`, else any free one); answers its base URL and a
 * close function.
 */
export async function testServer(
  handler: (request: IncomingMessage, response: ServerResponse) => void,
  port = 0,
): Promise<{ url: string; server: Server; close: () => Promise<void> }> {
  const server = createServer(handler);
  await new Promise<void>((ok, fail) => server.once('error', fail).listen(port, '127.0.0.1', ok));
  const { port: bound } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${bound}`,
    server,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** The test builds of the program (app/tests/e2e_programs.cmake) and what the tests need of them. */
export interface TestBuilds {
  /** Its updater asks https://127.0.0.1:<updatePort>; its interface's website is http://127.0.0.1:<websitePort>. */
  program: string;
  /** The same, reporting `nextVersion`: what an update installs. */
  nextProgram: string;
  nextVersion: string;
  updatePort: number;
  websitePort: number;
  tlsKey: string;
  tlsCert: string;
  /** Minisign secret key (no password) that the test builds' updater trusts. */
  signingKey: string;
}

export function testBuilds(): TestBuilds {
  return JSON.parse(readFileSync(join(buildDir, 'app/e2e/settings.json'), 'utf8'));
}

export function writeJson(path: string, value: unknown): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}
