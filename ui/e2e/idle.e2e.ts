// The main window in the real engine: its first frame is already the right page (the guide over
// Home on a first run, Home for a returning user), every page and dialog comes to rest once shown
// (nothing animates for ever, no frame loop, nothing changing), a hidden window draws nothing, and
// while a dictation records no animation runs, only the indicator's level meter steps. What this is worth in CPU
// is bench/shell's to measure.
import { afterEach, describe, expect, it } from 'vitest';
import { KEYS, startDesk, type Desk } from './desktop';
import { Program } from './harness';
import { activity, isQuiet, seedReturning, settle, STOPS } from './pages';
import { decodePng, meanLuminance } from './pixels';

let program: Program | undefined;

afterEach(async () => {
  await program?.stop();
  program = undefined;
});

/**
 * What the page holds when it first holds anything: the start-up mounts in one task, so the first
 * look at a non-empty root is what the first painted frame showed.
 */
async function firstFrame(p: Program): Promise<{ home: boolean; guide: boolean }> {
  let seen: { home: boolean; guide: boolean } | null = null;
  await p.driver.wait(
    async () => {
      seen = await p.driver.executeScript<{ home: boolean; guide: boolean } | null>(
        `const root = document.getElementById('app');
         if (!root || root.childElementCount === 0) return null;
         return { home: !!document.querySelector('[data-testid="page-home"]'), guide: !!document.querySelector('[data-testid="onboarding-dialog"]') };`,
      );
      return seen !== null;
    },
    60_000,
    'the interface to mount',
  );
  return seen!;
}

/**
 * The boxes around the recording label that draw a blurred shadow. Each of the label's changes
 * redraws what every box around it paints there, and a blurred shadow is drawn whole, however
 * little of it is redrawn: several times the cost of the rest of the frame.
 */
function blurredAroundLabel(p: Program): Promise<string[]> {
  return p.driver.executeScript<string[]>(
    `const out = [];
     for (let e = document.querySelector('[data-testid="item-recording"]'); e; e = e.parentElement) {
       const shadows = getComputedStyle(e).boxShadow.split(/,(?![^(]*\\))/);
       // Each shadow reads "<colour> <x> <y> <blur> <spread>": a blur above 0 is drawn through a filter.
       if (shadows.some((s) => Number((s.match(/-?[\\d.]+px/g) ?? [])[2]?.slice(0, -2) ?? 0) > 0)) out.push(e.dataset.testid || e.tagName);
     }
     return out;`,
  );
}

/** How much darker the row just below the content panel is drawn than the background further down. */
async function panelShadowDepth(p: Program): Promise<number> {
  const rect = await p.driver.executeScript<{ x: number; bottom: number; width: number }>(
    `const r = document.querySelector('[data-testid="content"]').getBoundingClientRect();
     return { x: r.x, bottom: r.bottom, width: r.width };`,
  );
  const picture = decodePng(Buffer.from(await p.driver.takeScreenshot(), 'base64'));
  const row = (y: number) => meanLuminance(picture, { x: Math.round(rect.x + rect.width / 4), y: Math.round(y), width: Math.round(rect.width / 2), height: 1 }, 0);
  return row(rect.bottom + 10) - row(rect.bottom);
}

async function expectRest(p: Program, name: string): Promise<void> {
  const seen = await settle(p);
  await p.screenshot(`idle-${name}`);
  expect(isQuiet(seen) ? 'at rest' : seen, name).toBe('at rest');
}

describe('first frame and rest', () => {
  it('a first run paints the guide over Home at once, and the guide comes to rest', async () => {
    program = await Program.start();
    expect(await firstFrame(program)).toEqual({ home: true, guide: true });
    await program.waitFor('[data-testid="onboarding-dialog"] [data-testid="stepper"]');
    await expectRest(program, 'guide');
    expect(program.consoleErrors()).toEqual([]);
  });

  it('a returning user gets Home at once, and every page and dialog comes to rest', async () => {
    program = await Program.start({ seed: seedReturning });
    expect(await firstFrame(program)).toEqual({ home: true, guide: false });
    for (const stop of STOPS) {
      await stop.open(program);
      await expectRest(program, stop.name);
      await stop.close?.(program);
    }
    expect(program.consoleErrors()).toEqual([]);
  });

  it('a hidden main window stops drawing, and draws again once shown', async () => {
    program = await Program.start({ seed: seedReturning });
    await program.waitFor('[data-testid="page-home"]', 30_000);
    const p = program;
    const state = () => p.driver.executeScript<string>('return document.visibilityState');
    // An endless animation of the test's own: its clock moves only while the page draws frames.
    await p.driver.executeScript(
      `const probe = document.createElement('div');
       probe.style.cssText = 'position: fixed; left: 0; top: 0; width: 40px; height: 40px; background: red';
       document.body.appendChild(probe);
       window.__probe = probe.animate([{ transform: 'rotate(0)' }, { transform: 'rotate(360deg)' }], { duration: 1000, iterations: Infinity });`,
    );
    const clock = () => p.driver.executeScript<number>('return window.__probe.currentTime');
    const moves = async () => {
      const before = await clock();
      await p.driver.sleep(500);
      return (await clock()) !== before;
    };
    await p.driver.wait(moves, 15_000, 'the probe to turn');

    await p.invoke('plugin:windows|window_close', { window: { type: 'main' } });
    await p.driver.wait(async () => (await state()) === 'hidden', 15_000, 'the page to be told it is hidden');
    const hidden = await clock();
    await p.driver.sleep(2_000);
    expect(await clock()).toBe(hidden);

    await p.invoke('plugin:windows|window_show', { window: { type: 'main' }, query: null });
    await p.driver.wait(async () => (await state()) === 'visible', 15_000, 'the page to be told it shows');
    await p.driver.wait(moves, 15_000, 'the probe to turn again');
  });

  it('while a dictation records, Home animates nothing and the indicator\'s level meter steps a dozen times a second', async () => {
    let desk: Desk | undefined;
    try {
      desk = await startDesk('e2e-idle-recording', { show_live_text: false });
      const { program: p, probe, mic } = desk;
      await probe.focus();
      await probe.tap(KEYS.rightCmd);
      await p.window('main');
      await p.waitFor('[data-testid="item-recording"]', 30_000);
      let speaking = true;
      const speech = (async () => {
        while (speaking) await mic.speak(desk!.speech);
      })();
      try {
        const home = await activity(p, 2_500);
        await p.screenshot('idle-recording-home');
        expect(home.animations).toEqual([]);
        // The label's seconds and its dimming every other one: a change or two a second, not a frame each.
        expect(home.mutations).toBeLessThan(15);
        // Each of them redraws no blurred shadow, and the panel still shows its own.
        expect(await blurredAroundLabel(p)).toEqual([]);
        expect(await panelShadowDepth(p)).toBeGreaterThan(0.02);
        await p.window('indicator');
        await p.waitFor('[data-testid="equalizer-bars"]', 30_000);
        // The level meter steps its bars from a timer, a dozen times a second: two seconds of a
        // display's 60 frames would be 120 changes.
        const indicator = await activity(p, 2_000);
        expect(indicator.animations).toEqual([]);
        expect(indicator.changes).toBeGreaterThan(0);
        expect(indicator.changes).toBeLessThan(60);
      } finally {
        speaking = false;
        await speech;
        await probe.tap(KEYS.rightCmd);
      }
    } finally {
      await desk?.stop();
    }
  }, 300_000);
});
