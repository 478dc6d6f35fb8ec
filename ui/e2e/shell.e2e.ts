// The real program under Xvfb loads the built interface into its main window, and opens its
// indicator window on a transparent background.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { programWindows as windows } from './desktop';
import { Program } from './harness';

// The desktop's colour: what a transparent window must let through.
const DESKTOP = '#228844';

let program: Program;

beforeAll(async () => {
  execFileSync('xsetroot', ['-solid', DESKTOP]);
  program = await Program.start();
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
});
