// The real program, installed in a private folder, finds an update on an HTTPS server of the test's own
// (the test build trusts its certificate and signing key), shows the notice, downloads and verifies the
// package, swaps it into the folder and restarts into the new version. A tampered package fails and
// changes nothing. Before that, the main window in light and dark mode and two colour themes, for a
// person to look at.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Program, running, testBuilds, writeJson } from './harness';

const builds = testBuilds();
const EXE = 'dorrinkale_e2e';
const work = mkdtempSync(join(tmpdir(), 'dk-e2e-updates-'));
const installed = join(work, 'Dorrinkale');
const base = `https://127.0.0.1:${builds.updatePort}`;

/** The later version as a signed package: one folder holding the program. */
function makePackage(): { bytes: Buffer; signature: string } {
  const folder = join(work, 'package', 'Dorrinkale');
  mkdirSync(folder, { recursive: true });
  // Debug information only makes the package slow to pack, sign and send.
  execFileSync('objcopy', ['--strip-debug', builds.nextProgram, join(folder, EXE)]);
  // The package says which version it is; the updater refuses one that is not the offered version.
  writeFileSync(join(folder, 'VERSION'), `${builds.nextVersion}\n`);
  const file = join(work, 'update.tar.gz');
  execFileSync('tar', ['-czf', file, '-C', join(work, 'package'), 'Dorrinkale']);
  execFileSync('minisign', ['-S', '-s', builds.signingKey, '-m', file, '-x', `${file}.minisig`, '-t', 'e2e update'], {
    stdio: 'ignore',
  });
  return { bytes: readFileSync(file), signature: readFileSync(`${file}.minisig`).toString('base64') };
}

let offer = false;
let tampered = false;
let pkg: { bytes: Buffer; signature: string };
const asked: string[] = [];

function serve(request: IncomingMessage, response: ServerResponse): void {
  const url = new URL(request.url ?? '/', base);
  asked.push(url.pathname);
  if (url.pathname === '/api/updates/latest') {
    if (!offer) return void response.writeHead(204).end();
    response.writeHead(200, { 'content-type': 'application/json' }).end(
      JSON.stringify({
        version: builds.nextVersion,
        notes: 'Faster start',
        pub_date: '2026-12-01T09:00:00Z',
        url: `${base}/pkg/update.tar.gz`,
        signature: pkg.signature,
      }),
    );
    return;
  }
  if (url.pathname === '/pkg/update.tar.gz') {
    const body = Buffer.from(pkg.bytes);
    if (tampered) body[body.length >> 1] ^= 0xff;
    response.writeHead(200, { 'content-type': 'application/gzip', 'content-length': body.length }).end(body);
    return;
  }
  response.writeHead(404).end();
}

let server: Server;
let program: Program;

beforeAll(async () => {
  mkdirSync(installed);
  execFileSync('objcopy', ['--strip-debug', builds.program, join(installed, EXE)]);
  pkg = makePackage();
  server = createServer({ key: readFileSync(builds.tlsKey), cert: readFileSync(builds.tlsCert) }, serve);
  await new Promise<void>((ok, fail) => server.once('error', fail).listen(builds.updatePort, '127.0.0.1', ok));
  program = await Program.start({
    binary: join(installed, EXE),
    seed: (dirs) => writeJson(join(dirs.appData, 'dk_onboarding.json'), { isCompleted: true }),
  });
  await program.window('main');
  await program.waitFor('[data-testid="page-home"]', 30_000);
});

afterAll(async () => {
  await program?.stop();
  server?.closeAllConnections();
  await new Promise((ok) => server?.close(ok));
  rmSync(work, { recursive: true, force: true });
});

/** Processes running the program from the private install folder. */
function programPids(): number[] {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === join(installed, EXE);
      } catch {
        return false;
      }
    });
}

const rootValue = (property: string) =>
  program.driver.executeScript<string>('return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()', property);
const version = () => program.invoke<string>('plugin:app|version');

describe('looks', () => {
  it.each([
    ['light', 'default', '#ffffff'],
    ['dark', 'default', '#0a0a0a'],
    ['light', 'nature', '#f8f5f0'],
    ['dark', 'bubblegum', '#12242e'],
  ] as const)('%s mode with the %s colours', async (mode, theme, background) => {
    writeJson(join(program.dirs.appData, 'dk_config.json'), { color_theme: theme });
    await program.driver.executeScript('localStorage.setItem("theme-preference", arguments[0])', mode);
    await program.driver.navigate().refresh();
    await program.waitFor('[data-testid="page-home"]', 30_000);
    await program.driver.wait(async () => (await rootValue('--background')) === background, 10_000, `--background ${background}`);
    expect(await program.driver.executeScript('return document.documentElement.classList.contains("dark")')).toBe(mode === 'dark');
    await program.driver.sleep(500);
    await program.screenshot(`appearance-${mode}-${theme}`);
  });
});

describe('an update', () => {
  it('a tampered package shows "Failed to download update" and the installed version goes on', async () => {
    offer = true;
    tampered = true;
    const before = readFileSync(join(installed, EXE));
    // A check asked for on the About page shows the notice.
    await program.driver.navigate().refresh();
    await (await program.waitFor('[data-testid="page-home"]', 30_000));
    await (await program.driver.findElements(By.css('[data-testid="nav-entry"]')))[3].click();
    await (await program.waitFor('[data-testid="about-check-update"]')).click();
    const notice = await program.waitFor('[data-testid="update-toast"]', 30_000);
    await program.waitForText('[data-testid="update-toast-title"]', new RegExp(`v${builds.nextVersion.replaceAll('.', '\\.')}`));
    // The checking notice it replaced leaves with a transition.
    await program.driver.sleep(500);
    await program.screenshot('updates-notice');
    await (await notice.findElement(By.css('[data-testid="update-toast-update"]'))).click();
    await program.waitForText('[data-sonner-toast][data-type="error"]', /Failed to download update/, 60_000);
    expect(asked).toContain('/pkg/update.tar.gz');
    expect(readFileSync(join(installed, EXE)).equals(before)).toBe(true);
    expect(readdirSync(work).filter((name) => name.startsWith('.Dorrinkale'))).toEqual([]);
    expect(await version()).toBe('1.4.4');
  });

  it('Retry downloads the sound package, installs it and restarts into the new version', async () => {
    tampered = false;
    const [old] = programPids();
    await (await program.waitFor('[data-sonner-toast][data-type="error"] [data-button]')).click();
    // The old process ends and another runs the program from the same folder.
    let next: number | undefined;
    await program.driver
      .wait(async () => (next = programPids().find((pid) => pid !== old)) !== undefined, 60_000, 'a new process')
      .catch(() => undefined);
    expect(next, program.log()).toBeDefined();
    expect(statSync(join(installed, EXE)).size).toBe(statSync(join(work, 'package', 'Dorrinkale', EXE)).size);
    await program.attach(next!);
    await program.window('main');
    await program.waitFor('[data-testid="page-home"]', 30_000);
    expect(await version()).toBe(builds.nextVersion);
    expect(programPids()).toEqual([next]);
    expect(running(old)).toBe(false);
  });
});
