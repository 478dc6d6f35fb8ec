// Updates of the real program: a copy of it in a private install folder asks an HTTPS server of this
// test on 127.0.0.1 (certificate and signing key made for the build folder), shows the update notice,
// downloads and verifies the package, swaps the install folder and restarts into the new version. A
// package altered after signing is refused and the old version goes on.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { IncomingHttpHeaders } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { buildDir, Program, writeJson } from './harness';

interface BuildSettings {
  port: number;
  tlsKey: string;
  tlsCert: string;
  signingKey: string;
  program: string;
}

const settings = JSON.parse(readFileSync(join(buildDir, 'app/update-e2e/settings.json'), 'utf8')) as BuildSettings;
const NEW_VERSION = '1.5.0';
const work = mkdtempSync(join(tmpdir(), 'dk-e2e-updates-'));

/** The new version: a stand-in program that writes down its version and arguments when started. */
function makePackage(): { path: string; signature: string } {
  const stage = join(work, 'stage', 'Dorrinkale');
  mkdirSync(stage, { recursive: true });
  writeFileSync(join(stage, 'dorrinkale'), `#!/bin/sh\nprintf '%s\\n' "${NEW_VERSION}" "$@" > "$HOME/started-version"\n`);
  chmodSync(join(stage, 'dorrinkale'), 0o755);
  const path = join(work, `dorrinkale-${NEW_VERSION}.tar.gz`);
  execFileSync('tar', ['-czf', path, '-C', join(work, 'stage'), 'Dorrinkale']);
  execFileSync('minisign', ['-S', '-s', settings.signingKey, '-m', path, '-x', `${path}.minisig`, '-t', 'timestamp:1700000000'], { stdio: 'ignore' });
  return { path, signature: readFileSync(`${path}.minisig`).toString('base64') };
}

let server: Server;
let tamper = false;
const checks: { url: string; headers: IncomingHttpHeaders }[] = [];

beforeAll(async () => {
  const pkg = makePackage();
  const bytes = readFileSync(pkg.path);
  const base = `https://127.0.0.1:${settings.port}`;
  server = createServer({ key: readFileSync(settings.tlsKey), cert: readFileSync(settings.tlsCert) }, (request, response) => {
    const url = new URL(request.url ?? '/', base);
    if (url.pathname === '/api/updates/latest') {
      checks.push({ url: url.href, headers: request.headers });
      response.setHeader('content-type', 'application/json');
      response.end(
        JSON.stringify({
          version: NEW_VERSION,
          notes: 'Faster start\n<script>alert(1)</script>Fewer typos',
          pub_date: '2026-12-01T09:00:00Z',
          url: `${base}/packages/dorrinkale-${NEW_VERSION}.tar.gz`,
          signature: pkg.signature,
        }),
      );
      return;
    }
    if (url.pathname === `/packages/dorrinkale-${NEW_VERSION}.tar.gz`) {
      const body = Buffer.from(bytes);
      if (tamper) body[body.length - 9] ^= 0x55;
      response.setHeader('content-length', String(body.length));
      response.end(body);
      return;
    }
    response.statusCode = 404;
    response.end();
  });
  await new Promise<void>((ok) => server.listen(settings.port, '127.0.0.1', ok));
});

afterAll(async () => {
  await new Promise((ok) => server?.close(ok));
  rmSync(work, { recursive: true, force: true });
});

let program: Program | undefined;
afterEach(async () => {
  await program?.stop();
  program = undefined;
});

/** A private install folder holding a copy of the program; answers its executable. */
function install(name: string): string {
  const folder = join(work, name, 'Dorrinkale');
  mkdirSync(folder, { recursive: true });
  const executable = join(folder, 'dorrinkale');
  copyFileSync(settings.program, executable);
  chmodSync(executable, 0o755);
  return executable;
}

/** Starts the installed copy as a returning user and asks for an update on the About page. */
async function checkOnAboutPage(executable: string): Promise<Program> {
  const started = await Program.start({
    binary: executable,
    seed: (dirs) => writeJson(join(dirs.appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1_700_000_000_000 }),
  });
  await started.window('main');
  await started.waitFor('[data-testid="main-layout"]', 30_000);
  const entries = await started.driver.findElements(By.css('[data-testid="nav-entry"]'));
  await entries[3].click();
  await (await started.waitFor('[data-testid="about-check-update"]')).click();
  await started.waitFor('[data-testid="update-toast"]', 30_000);
  return started;
}

const text = (p: Program, css: string) => p.driver.findElement(By.css(css)).getText();
const bodyText = (p: Program) => p.driver.executeScript<string>('return document.body.innerText');

describe('updates of the real program', () => {
  it('a package altered after signing is refused with "Failed to download update"; the old version stays', async () => {
    tamper = true;
    const executable = install('tampered');
    const before = readFileSync(executable);
    program = await checkOnAboutPage(executable);
    expect(await text(program, '[data-testid="update-toast-title"]')).toMatch(new RegExp(`^New Version Found v${NEW_VERSION.replace(/\./g, '\\.')}`));
    const check = checks[checks.length - 1];
    expect(check.url).toContain('current_version=1.4.4');
    expect(check.headers['x-request-data']).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(check.headers['user-agent']).toBeTruthy();

    await (await program.waitFor('[data-testid="update-toast-update"]')).click();
    await program.driver.wait(async () => (await bodyText(program!)).includes('Failed to download update'), 30_000);
    await program.screenshot('updates-tampered');
    await program.driver.sleep(2500);
    expect(readFileSync(executable).equals(before)).toBe(true);
    // Still the running old version, answering its page.
    expect(await program.driver.executeScript('return document.querySelector("[data-testid=page-about]") !== null')).toBe(true);
    expect(existsSync(join(program.dirs.home, 'started-version'))).toBe(false);
  });

  it('a signed package is installed into the install folder and the program restarts into the new version', async () => {
    tamper = false;
    const executable = install('signed');
    program = await checkOnAboutPage(executable);
    await program.screenshot('updates-notice');
    await (await program.waitFor('[data-testid="update-toast-update"]')).click();
    await program.driver.wait(async () => (await bodyText(program!)).includes('Update downloaded'), 30_000);

    const marker = join(program.dirs.home, 'started-version');
    const end = Date.now() + 30_000;
    while (!existsSync(marker) && Date.now() < end) await new Promise((ok) => setTimeout(ok, 200));
    const [version, ...args] = readFileSync(marker, 'utf8').trim().split('\n');
    expect(version).toBe(NEW_VERSION);
    expect(args).toContain('--automation');
    expect(readFileSync(executable, 'utf8')).toContain(`"${NEW_VERSION}"`);
  });
});
