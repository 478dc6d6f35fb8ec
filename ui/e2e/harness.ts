// The real program, driven by WebKit's WebDriver: each test starts it with a private home (its own
// data, config and cache folders), on the display and session bus that session.sh set up, and talks
// to its web views through selenium-webdriver. The program's log (and, with developer extras on, the
// pages' console) is kept for the test to read.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Capabilities, until, WebDriver, type WebElement } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http';

export const buildDir = resolve(process.env.DK_BUILD_DIR ?? fileURLToPath(new URL('../../build', import.meta.url)));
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

export class Program {
  readonly dirs: ProgramDirs;
  driver!: WebDriver;
  private driverProcess!: ChildProcess;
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
    this.driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const keep = (chunk: Buffer) => this.output.push(chunk.toString('utf8'));
    this.driverProcess.stdout!.on('data', keep);
    this.driverProcess.stderr!.on('data', keep);
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url, this.driverProcess, 10_000);
    const capabilities = {
      'webkitgtk:browserOptions': { binary: programPath, args: ['--automation', ...(options.args ?? [])] },
    };
    // A program that never allows the session leaves the request waiting with no answer at all.
    // No browser name: the driver takes the program named in the options as its browser.
    const session = WebDriver.createSession(new Executor(new HttpClient(url)), new Capabilities(capabilities));
    const timeout = options.startTimeout ?? 60_000;
    let timer: NodeJS.Timeout | undefined;
    this.driver = await Promise.race([
      session.getSession().then(() => session),
      new Promise<never>((_, fail) => {
        timer = setTimeout(() => fail(new Error(`no WebDriver session after ${timeout} ms:\n${this.log()}`)), timeout);
      }),
    ]).finally(() => clearTimeout(timer));
    await this.driver.manage().setTimeouts({ script: 30_000, pageLoad: timeout });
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

  /** Everything the driver and the program wrote so far. */
  log(): string {
    return this.output.join('');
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
    if (this.driverProcess && this.driverProcess.exitCode === null) {
      const ended = new Promise((ok) => this.driverProcess.once('exit', ok));
      this.driverProcess.kill('SIGTERM');
      await Promise.race([ended, new Promise((ok) => setTimeout(ok, 5_000))]);
    }
    // The web process may still be writing its shader cache as it ends.
    rmSync(this.root, { recursive: true, force: true, maxRetries: 30, retryDelay: 100 });
  }
}

/** A server of the test's own on 127.0.0.1; answers its base URL and a close function. */
export async function testServer(
  handler: (request: IncomingMessage, response: ServerResponse) => void,
): Promise<{ url: string; server: Server; close: () => Promise<void> }> {
  const server = createServer(handler);
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    server,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export function writeJson(path: string, value: unknown): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}
