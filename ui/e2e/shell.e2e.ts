// The real program under Xvfb loads the built interface into its main window, and opens its
// indicator window on a transparent background. Both windows move with the real pointer (xdotool,
// under the session's window manager) by the parts of their pages marked as drag regions.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { programWindows as windows, until, type ScreenWindow } from './desktop';
import { artifactsDir, Program, writeJson } from './harness';

// The desktop's colour: what a transparent window must let through.
const DESKTOP = '#228844';

let program: Program;

beforeAll(async () => {
  execFileSync('xsetroot', ['-solid', DESKTOP]);
  // Past the first-use guide, which covers the whole window.
  program = await Program.start({ seed: ({ appData }) => writeJson(join(appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 }) });
  await program.window('main');
});

afterAll(async () => {
  await program?.stop();
});

/** The colour of one screen pixel, as "#rrggbb". */
function pixel(x: number, y: number): string {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], {
    encoding: 'utf8',
  });
  const hex = /#([0-9A-Fa-f]{6})/.exec(out)?.[1];
  if (!hex) throw new Error(`no pixel in ${out}`);
  return `#${hex.toLowerCase()}`;
}

const xdo = (...args: (string | number)[]) => execFileSync('xdotool', args.map(String));
const pause = (ms: number) => new Promise((ok) => setTimeout(ok, ms));
const mainWindow = () => windows().find((w) => w.width >= 600);

/**
 * Presses the primary button at (x, y) on the screen, moves the pointer by (dx, dy) in small steps
 * as a hand does, and lets go.
 */
async function dragBy(x: number, y: number, dx: number, dy: number): Promise<void> {
  xdo('mousemove', x, y);
  await pause(200);
  xdo('mousedown', 1);
  // The page asks the program to move the window; the window manager takes the pointer then.
  await pause(400);
  for (let i = 1; i <= 10; ++i) {
    xdo('mousemove', Math.round(x + (dx * i) / 10), Math.round(y + (dy * i) / 10));
    await pause(40);
  }
  await pause(200);
  xdo('mouseup', 1);
}

/** Waits until the window `id` stands at (x, y), give or take a pixel; answers where it stands. */
async function movedTo(find: () => ScreenWindow | undefined, x: number, y: number): Promise<ScreenWindow> {
  let seen: ScreenWindow | undefined;
  await until(
    () => {
      seen = find();
      return !!seen && Math.abs(seen.x - x) <= 1 && Math.abs(seen.y - y) <= 1;
    },
    10_000,
    () => `the window at ${x},${y}; it is at ${seen?.x},${seen?.y}`,
  );
  return seen!;
}

describe('the program with the built interface', () => {
  it('renders the main layout with its pages, under automation, without a console error', async () => {
    await program.waitFor('[data-testid="main-layout"]', 30_000);
    await program.waitFor('[data-testid="page-home"]');
    const entries = await program.driver.executeScript<string[]>(
      'return [...document.querySelectorAll("[data-testid=nav-entry]")].map((e) => e.textContent.trim())',
    );
    expect(entries).toEqual(['Voice Dictation', 'Transcribe Files', 'Settings', 'About']);
    expect(await program.driver.executeScript('return navigator.webdriver')).toBe(true);
    // Let the entrance transitions settle before the picture a person looks at.
    await program.driver.sleep(500);
    await program.screenshot('shell-main');
    expect(program.consoleErrors()).toEqual([]);
  });

  it('moves the main window by its title bar, and maximises and restores it on a double click there', async () => {
    const start = mainWindow()!;
    // The middle of the 40-pixel strip across the top of the page.
    // Up and left: the window manager keeps the 700-pixel window inside the 800-pixel screen.
    await dragBy(start.x + start.width / 2, start.y + 20, -60, -30);
    const moved = await movedTo(mainWindow, start.x - 60, start.y - 30);
    await program.screenshot('shell-main-moved');
    // A press on the sidebar below the strip moves nothing.
    await dragBy(moved.x + 90, moved.y + 450, 50, 20);
    await pause(500);
    expect(mainWindow()).toMatchObject({ x: moved.x, y: moved.y });

    xdo('mousemove', moved.x + moved.width / 2, moved.y + 20);
    await pause(200);
    xdo('click', '--repeat', 2, '--delay', 120, 1);
    await until(() => (mainWindow()?.width ?? 0) > moved.width, 10_000, 'the main window maximised');
    await pause(300);
    const maximised = mainWindow()!;
    xdo('mousemove', maximised.x + maximised.width / 2, maximised.y + 20);
    await pause(200);
    xdo('click', '--repeat', 2, '--delay', 120, 1);
    await until(() => mainWindow()?.width === moved.width, 10_000, 'the main window restored');
    expect(program.consoleErrors()).toEqual([]);
  });

  it('opens the indicator window from the shell, letting the desktop through its empty corners', async () => {
    await program.invoke('plugin:windows|window_show', { window: { type: 'indicator' }, query: 'type=toggle-to-talk' });
    await program.window('indicator');
    await program.waitFor('[data-testid="indicator-root"]').catch(async () => {
      // The root may be present but empty (nothing to show yet): being attached is enough.
      await program.driver.findElement({ css: '[data-testid="indicator-root"]' });
    });
    const background = await program.driver.executeScript('return getComputedStyle(document.body).backgroundColor');
    expect(background).toBe('rgba(0, 0, 0, 0)');
    let indicator: ReturnType<typeof windows>[number] | undefined;
    for (let i = 0; i < 50 && !indicator; ++i) {
      indicator = windows().find((w) => w.width < 400 && w.height < 200);
      if (!indicator) await program.driver.sleep(100);
    }
    expect(indicator, 'an indicator-sized window on screen').toBeDefined();
    await program.screenshot('shell-indicator');
    // Nothing but the desktop behind the indicator: the main window steps aside.
    for (const w of windows()) if (w.id !== indicator!.id) execFileSync('xdotool', ['windowunmap', w.id]);
    await program.driver.sleep(500);
    const desktop = pixel(2, 2);
    expect(desktop).not.toBe('#ffffff');
    expect(pixel(indicator!.x + 1, indicator!.y + 1)).toBe(desktop);
    expect(program.consoleErrors()).toEqual([]);
  });

  it('lets the indicator be moved by its body, not by its buttons', async () => {
    const find = () => windows().find((w) => w.width < 400 && w.height < 200);
    const start = find()!;
    const middle = start.y + start.height / 2;
    // Its live text line, in the middle of the pill.
    await dragBy(start.x + start.width / 2, middle, -200, -150);
    const moved = await movedTo(find, start.x - 200, start.y - 150);
    // The cancel button at the pill's left end (8 px of padding, then 16 px of button).
    await dragBy(moved.x + 16, moved.y + moved.height / 2, 100, 100);
    await pause(500);
    expect(find()).toMatchObject({ x: moved.x, y: moved.y });
    execFileSync('import', ['-window', 'root', '-crop', `${moved.width + 40}x${moved.height + 40}+${moved.x - 20}+${moved.y - 20}`,
      join(artifactsDir, 'e2e-shell-indicator-moved.png')]);
    expect(program.consoleErrors()).toEqual([]);
  });
});
