// Every page of the real program in dark mode under each of the eight colour themes, and a few in
// light mode: its fields, selects and their lists, dialogs and toasts must be painted in the mode's
// colours (WebKitGTK paints native controls light unless the page says it is dark). One program; the themes are switched in its own settings. Each view is kept
// as build/test-artifacts/e2e-themes-<mode>-<theme>-<view>.png to look at.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Program, writeJson } from './harness';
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

const click = async (css: string) => (await program.waitFor(css)).click();
const nav = async (page: string) => click(`[data-testid="nav-entry"][data-page="${page}"]`);
/** Waits until the page's transitions have ended (endless ones, such as spinners, aside). */
async function settle(): Promise<void> {
  await program.driver.sleep(100);
  await program.driver.wait(
    () =>
      program.driver.executeScript<boolean>(
        `return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity)`,
      ),
    10_000,
    'the page at rest',
  );
}

/** The visible surfaces of the page, as boxes in the screenshot's pixels. */
function surfaces(): Promise<Surface[]> {
  return program.driver.executeScript<Surface[]>(
    `return [...document.querySelectorAll(arguments[0])]
       .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden')
       .map((e) => {
         // The part on screen: a page scrolls some fields out of sight.
         const r = e.getBoundingClientRect();
         const [x0, y0] = [Math.max(r.left, 0), Math.max(r.top, 0)];
         const [x1, y1] = [Math.min(r.right, innerWidth), Math.min(r.bottom, innerHeight)];
         const name = e.getAttribute('data-testid') || e.getAttribute('role') || e.tagName.toLowerCase();
         return { what: name, x: x0 * devicePixelRatio, y: y0 * devicePixelRatio,
                  width: (x1 - x0) * devicePixelRatio, height: (y1 - y0) * devicePixelRatio };
       })
       .filter((b) => b.width > 8 && b.height > 8);`,
    SURFACES,
  );
}

/**
 * Keeps the view's picture and answers how light each surface in it was painted: in dark mode a
 * field, a pop-up or a toast painted light (or white under near-white text) shows at once.
 */
async function look(name: string): Promise<{ what: string; luminance: number }[]> {
  const boxes = await surfaces();
  const picture = decodePng(readFileSync(await program.screenshot(`themes-${name}`)));
  return boxes.map((box) => ({ what: `${name} ${box.what}`, luminance: Number(meanLuminance(picture, box).toFixed(3)) }));
}

/** The views of the program, each left as it found the page; answers what `look` saw in them. */
async function everyView(prefix: string): Promise<{ what: string; luminance: number }[]> {
  const seen: { what: string; luminance: number }[] = [];
  const keep = async (view: string) => seen.push(...(await look(`${prefix}-${view}`)));

  await nav('home');
  await program.waitFor('[data-testid="history-item"]');
  await settle();
  await keep('home');
  await click('[data-testid="page-home"] [data-action="clear-history"]');
  await program.waitFor('[data-testid="confirm-alert"]');
  await settle();
  await keep('home-confirm');
  await click('[data-testid="confirm-alert"] [data-action="cancel"]');

  await nav('file-transcribe');
  await click('[data-tab="active"]');
  await program.waitFor('[data-testid="language-select"]');
  await settle();
  await keep('files-active');
  await click('[data-testid="language-select"]');
  await program.waitFor('[role="listbox"]');
  await settle();
  await keep('files-languages');
  await program.driver.actions().sendKeys('\uE00C').perform(); // Escape
  await click('[data-tab="history"]');
  await program.waitFor('[data-testid="completed-task"]');
  await settle();
  await keep('files-completed');
  await click('[data-testid="completed-task"]');
  await program.waitFor('[data-testid="transcription-result"]');
  await click('[data-testid="transcription-result"] [data-action="copy"]');
  await program.waitFor('[data-sonner-toast]');
  await settle();
  await keep('files-result');
  await click('[data-testid="transcription-result"] [data-action="close"]');

  await nav('settings');
  for (const tab of ['record', 'transcribe', 'hotwords', 'ai', 'system']) {
    await click(`[data-testid="settings-tab"][data-tab="${tab}"]`);
    await program.waitFor(`[data-testid="settings-tab-${tab}"]`);
    await settle();
    await keep(`settings-${tab}`);
  }
  await click('[data-testid="locale-select"]');
  await program.waitFor('[role="listbox"]');
  await settle();
  await keep('settings-system-locales');
  await program.driver.actions().sendKeys('\uE00C').perform(); // Escape

  await nav('about');
  await program.waitFor('[data-testid="page-about"]');
  await click('[data-testid="about-check-update"]');
  await program.waitFor('[data-sonner-toast]');
  await settle();
  await keep('about');
  await program.driver.executeScript('document.querySelectorAll("[data-sonner-toast]").forEach((t) => t.remove())');
  return seen;
}

async function chooseMode(mode: 'light' | 'dark'): Promise<void> {
  await nav('settings');
  await click('[data-testid="settings-tab"][data-tab="system"]');
  await click(`[data-testid="theme-mode-option"][data-mode="${mode}"]`);
  await program.driver.wait(
    () => program.driver.executeScript(`return document.documentElement.classList.contains(arguments[0])`, mode),
    5_000,
  );
}

async function chooseTheme(id: string, background?: string): Promise<void> {
  await nav('settings');
  await click('[data-testid="settings-tab"][data-tab="system"]');
  const option = await program.waitFor(`[data-testid="color-theme-option"][data-theme="${id}"]`);
  // The second row of themes lies below the tab's fold.
  await program.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', option);
  await option.click();
  if (background)
    await program.driver.wait(
      () =>
        program.driver.executeScript(
          `return getComputedStyle(document.body).getPropertyValue('--background').trim() === arguments[0]`,
          background,
        ),
      5_000,
      `the ${id} theme's background`,
    );
}

beforeAll(async () => {
  program = await Program.start({
    seed: ({ appData }) => {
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
  await program?.stop();
});

describe('the pages in each colour theme', () => {
  it('paints fields, selects, pop-ups, dialogs and toasts dark in dark mode, in all eight themes', async () => {
    await chooseMode('dark');
    const light: string[] = [];
    for (const [id, background] of Object.entries(DARK_BACKGROUNDS)) {
      await chooseTheme(id, background);
      for (const { what, luminance } of await everyView(`dark-${id}`)) if (luminance > 0.3) light.push(`${what} ${luminance}`);
    }
    expect(light, 'surfaces painted light in dark mode').toEqual([]);
    expect(program.consoleErrors()).toEqual([]);
  }, 300_000);

  it('keeps them light in light mode', async () => {
    await chooseMode('light');
    const dark: string[] = [];
    for (const id of ['default', 'claude']) {
      await chooseTheme(id);
      await program.driver.sleep(500);
      for (const { what, luminance } of await everyView(`light-${id}`)) if (luminance < 0.5) dark.push(`${what} ${luminance}`);
    }
    expect(dark, 'surfaces painted dark in light mode').toEqual([]);
  }, 120_000);
});
