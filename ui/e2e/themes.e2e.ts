// Every page of the real program in dark mode under each of the eight colour themes, and a few in
// light mode: its fields, selects and their lists, dialogs and toasts must be painted in the mode's
// colours (WebKitGTK paints native controls light unless the page says it is dark). One program; the themes are switched in its own settings. Each view is kept
// as build/test-artifacts/e2e-themes-<mode>-<theme>-<view>.png to look at.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifactsDir, Program, writeJson } from './harness';
import { decodePng, meanLuminance, type Box } from './pixels';

/** Each theme's page background in dark mode, which tells that its style text is in force. */
const DARK_BACKGROUNDS: Record<string, string> = {
  default: '#0a0a0a',
  'amethyst-haze': '#1a1823',
  'amber-minimal': '#171717',
  bubblegum: '#12242e',
  claude: '#262624',
  claymorphism: '#1e1b18',
  'elegant-luxury': '#1c1917',
  nature: '#1c2a1f',
};

/** What the checks look at: boxes painted in the page's own colours, not its accents. */
const SURFACES = [
  'select',
  '[role="combobox"]',
  'input:not([type="checkbox"]):not([type="radio"]):not([type="range"])',
  'textarea',
  '[data-sonner-toast]',
  '[role="dialog"]',
  '[role="alertdialog"]',
  '[role="listbox"]',
].join(', ');

let program: Program;

interface Surface extends Box {
  what: string;
}

/**
 * One step in the page, in one round trip: clicks `press` (a plain button; none: nothing), waits
 * until `ready` shows and the page's transitions have ended (endless ones, such as spinners, aside),
 * a moment more so that it is painted, and answers the visible surfaces as boxes in the
 * screenshot's pixels.
 */
async function step(press: string | null, ready: string): Promise<Surface[]> {
  const answer = await program.run<{ surfaces?: Surface[]; error?: string }>(
    `const [press, ready, wanted, done] = arguments;
     if (press) {
       const target = document.querySelector(press);
       if (!target) return done({ error: 'no ' + press });
       target.scrollIntoView({ block: 'center' });
       target.click();
     }
     const shown = (e) => e && e.getClientRects().length > 0;
     const still = () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity);
     const surfaces = () => [...document.querySelectorAll(wanted)]
       .filter((e) => shown(e) && getComputedStyle(e).visibility !== 'hidden')
       .map((e) => {
         // The part on screen: a page scrolls some fields out of sight.
         const r = e.getBoundingClientRect();
         const [x0, y0] = [Math.max(r.left, 0), Math.max(r.top, 0)];
         const [x1, y1] = [Math.min(r.right, innerWidth), Math.min(r.bottom, innerHeight)];
         const what = e.getAttribute('data-testid') || e.getAttribute('role') || e.tagName.toLowerCase();
         return { what, x: x0 * devicePixelRatio, y: y0 * devicePixelRatio, width: (x1 - x0) * devicePixelRatio, height: (y1 - y0) * devicePixelRatio };
       })
       .filter((b) => b.width > 8 && b.height > 8);
     // A toast leaves after a few seconds; a starved machine may not come to rest before it goes, so
     // its timer is held while it is looked at, as the pointer over it would.
     const toaster = () => document.querySelector('[data-sonner-toaster]');
     const hold = (how) => ready === '[data-sonner-toast]' && toaster()?.dispatchEvent(new MouseEvent(how));
     // Within the driver's 30 s for a script.
     const end = performance.now() + 25000;
     (function poll() {
       hold('mouseenter');
       if (shown(document.querySelector(ready)) && still())
         return setTimeout(() => {
           const seen = surfaces();
           window.__holdToast?.disconnect();
           window.__holdToast = undefined;
           hold('mouseleave');
           done({ surfaces: seen });
         }, 50);
       if (performance.now() > end) return done({ error: 'no ' + ready + ' at rest' });
       setTimeout(poll, 50);
     })();`,
    press,
    ready,
    SURFACES,
  );
  if (answer.error) throw new Error(answer.error);
  return answer.surfaces!;
}

/** Opens a drop-down (it opens on the pointer, not on a click event) and waits for its list. */
async function openList(trigger: string): Promise<Surface[]> {
  await (await program.waitFor(trigger)).click();
  return step(null, '[role="listbox"]');
}

const escape = () => program.driver.actions().sendKeys('\uE00C').perform();

/**
 * Keeps the view's picture and answers how light each surface in it was painted: in dark mode a
 * field, a pop-up or a toast painted light (or white under near-white text) shows at once.
 */
async function look(name: string, boxes: Surface[]): Promise<{ what: string; luminance: number }[]> {
  const picture = decodePng(readFileSync(await program.screenshot(`themes-${name}`)));
  return boxes.map((box) => ({ what: `${name} ${box.what}`, luminance: Number(meanLuminance(picture, box).toFixed(3)) }));
}

const nav = (page: string) => `[data-testid="nav-entry"][data-page="${page}"]`;

/** The views of the program, each left as it found the page; answers what `look` saw in them. */
async function everyView(prefix: string): Promise<{ what: string; luminance: number }[]> {
  const seen: { what: string; luminance: number }[] = [];
  const keep = async (view: string, boxes: Surface[]) => seen.push(...(await look(`${prefix}-${view}`, boxes)));

  await keep('home', await step(nav('home'), '[data-testid="history-item"]'));
  await keep('home-confirm', await step('[data-testid="page-home"] [data-action="clear-history"]', '[data-testid="confirm-alert"]'));
  await step('[data-testid="confirm-alert"] [data-action="cancel"]', '[data-testid="page-home"]');

  await step(nav('file-transcribe'), '[data-testid="page-file-transcribe"]');
  // The select shut, and open over the page; the page itself shows in both.
  await step('[data-tab="active"]', '[data-testid="language-select"]');
  await keep('files-active', await openList('[data-testid="language-select"]'));
  await escape();
  await keep('files-completed', await step('[data-tab="history"]', '[data-testid="completed-task"]'));
  await step('[data-testid="completed-task"]', '[data-testid="transcription-result"]');
  // A click of the driver's: the clipboard takes text only from a user's gesture. The toast it
  // brings is held from its first moment, as the next round trip may come after it has gone.
  await program.driver.executeScript(
    `window.__holdToast = new MutationObserver(() =>
       document.querySelector('[data-sonner-toaster]')?.dispatchEvent(new MouseEvent('mouseenter')));
     window.__holdToast.observe(document.body, { childList: true, subtree: true });`,
  );
  await (await program.waitFor('[data-testid="transcription-result"] [data-action="copy"]')).click();
  await keep('files-result', await step(null, '[data-sonner-toast]'));
  await step('[data-testid="transcription-result"] [data-action="close"]', '[data-testid="page-file-transcribe"]');

  await step(nav('settings'), '[data-testid="page-settings"]');
  for (const tab of ['record', 'transcribe', 'hotwords', 'ai'])
    await keep(`settings-${tab}`, await step(`[data-testid="settings-tab"][data-tab="${tab}"]`, `[data-testid="settings-tab-${tab}"]`));
  await step('[data-testid="settings-tab"][data-tab="system"]', '[data-testid="settings-tab-system"]');
  await keep('settings-system', await openList('[data-testid="locale-select"]'));
  await escape();

  await step(nav('about'), '[data-testid="page-about"]');
  await keep('about', await step('[data-testid="about-check-update"]', '[data-sonner-toast]'));
  // The toasts leave by themselves; taken out of the page by hand, they would break the list the
  // page keeps of them, and no later toast would show.
  const end = Date.now() + 60_000;
  while ((await program.driver.executeScript<number>('return document.querySelectorAll("[data-sonner-toast]").length')) > 0) {
    if (Date.now() > end) throw new Error('the toasts never left');
    await new Promise((r) => setTimeout(r, 200));
  }
  return seen;
}

/** Chooses the light or dark mode, and a colour theme, waiting until the page shows its `background`. */
async function choose(mode: 'light' | 'dark', theme: string, background: string): Promise<void> {
  await step(nav('settings'), '[data-testid="page-settings"]');
  await step('[data-testid="settings-tab"][data-tab="system"]', '[data-testid="settings-tab-system"]');
  await step(`[data-testid="theme-mode-option"][data-mode="${mode}"]`, `html.${mode}`);
  await step(`[data-testid="color-theme-option"][data-theme="${theme}"]`, `[data-theme="${theme}"][aria-pressed="true"]`);
  await program.driver.wait(
    () =>
      program.driver.executeScript(
        `return getComputedStyle(document.body).getPropertyValue('--background').trim() === arguments[0]`,
        background,
      ),
    5_000,
    `the ${theme} theme's background`,
  );
}

beforeAll(async () => {
  program = await Program.start({
    seed: ({ appData, config }) => {
      // A desktop without animations: the page then reduces its motion, and every picture shows
      // where a transition ends, not a moment of it.
      mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
      writeFileSync(join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
      const media = join(appData, 'talk.wav');
      execFileSync('sox', ['-D', '-n', '-r', '16000', '-c', '1', '-b', '16', media, 'synth', '1', 'sine', '440']);
      writeJson(join(appData, 'dk_config.json'), { ui_locale: 'en' });
      writeJson(join(appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 });
      writeJson(join(appData, 'dk_recordings.json'), [
        { id: 'rec-1', createdAt: Date.parse('2026-12-01T09:30:00Z'), result: 'The quick brown fox jumps over the lazy dog.',
          aiContent: '', segments: [{ index: 0, text: 'The quick brown fox jumps over the lazy dog.', start_ms: 0, end_ms: 4000 }],
          saveAudio: false, fileSize: 0, duration: 4000 },
      ]);
      const task = { fileSize: 32_044, progress: 0, language: 'auto', outputFormat: 'text', duration: 0, result: '', aiContent: '', segments: [] };
      writeJson(join(appData, 'dk_transcriptions.json'), [
        { ...task, id: 'pending-1', filePath: media, status: 'pending', createdAt: Date.parse('2026-12-02T10:00:00Z') },
        { ...task, id: 'done-1', filePath: media, status: 'completed', progress: 100, language: 'en', duration: 1000,
          createdAt: Date.parse('2026-12-01T10:00:00Z'), result: 'Hello, world.',
          segments: [{ start_ms: 0, end_ms: 1000, text: 'Hello, world.' }] },
      ]);
    },
  });
  await program.window('main');
  await program.waitFor('[data-testid="main-layout"]', 30_000);
}, 120_000);

afterAll(async () => {
  if (program) writeFileSync(join(artifactsDir, 'themes.log'), program.log());
  await program?.stop();
});

describe('the pages in each colour theme', () => {
  it('paints fields, selects, pop-ups, dialogs and toasts dark in dark mode, in all eight themes', async () => {
    const light: string[] = [];
    for (const [id, background] of Object.entries(DARK_BACKGROUNDS)) {
      await choose('dark', id, background);
      for (const { what, luminance } of await everyView(`dark-${id}`)) if (luminance > 0.3) light.push(`${what} ${luminance}`);
    }
    expect(light, 'surfaces painted light in dark mode').toEqual([]);
    expect(program.consoleErrors()).toEqual([]);
  }, 420_000);

  it('keeps them light in light mode', async () => {
    await choose('light', 'default', '#ffffff');
    const dark = (await everyView('light-default')).filter(({ luminance }) => luminance < 0.5).map(({ what, luminance }) => `${what} ${luminance}`);
    expect(dark, 'surfaces painted dark in light mode').toEqual([]);
  }, 60_000);
});
