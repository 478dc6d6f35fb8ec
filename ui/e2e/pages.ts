// The main window's pages and dialogs as a user reaches them, and what a page that rests looks like
// from inside: no animation playing, no frame requested, nothing in the document changing.
import { join } from 'node:path';
import { type Program, writeJson, type ProgramDirs } from './harness';

/** A returning user's home: the guide done, one dictation and one transcribed file to open. */
export function seedReturning(dirs: ProgramDirs): void {
  writeJson(join(dirs.appData, 'dk_config.json'), { ui_locale: 'en', language: 'en', play_sound_effects: false });
  writeJson(join(dirs.appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 });
  const segments = [{ index: 0, text: 'good morning', start_ms: 0, end_ms: 1500 }];
  writeJson(join(dirs.appData, 'dk_recordings.json'), [
    { id: 'rec-1', createdAt: Date.parse('2026-12-01T09:30:00Z'), result: 'good morning', aiContent: '', segments, saveAudio: false, fileSize: 0, duration: 1500 },
  ]);
  writeJson(join(dirs.appData, 'dk_transcriptions.json'), [
    {
      id: 'task-1', filePath: join(dirs.home, 'meeting.wav'), fileSize: 48_044, status: 'completed', progress: 100, language: 'auto',
      outputFormat: 'text', createdAt: Date.parse('2026-12-01T10:00:00Z'), duration: 1500, result: 'good morning', aiContent: '', segments,
    },
  ]);
}

export interface Stop {
  /** Names the screenshot and the report line. */
  name: string;
  /** Brings the page or dialog up, from Home or from the previous stop. */
  open: (program: Program) => Promise<void>;
  /** Puts it away again (dialogs). */
  close?: (program: Program) => Promise<void>;
}

async function click(program: Program, css: string): Promise<void> {
  await (await program.waitFor(css)).click();
}

async function page(program: Program, page: string, testid: string): Promise<void> {
  await click(program, `[data-testid="nav-entry"][data-page="${page}"]`);
  await program.waitFor(`[data-testid="${testid}"]`);
}

async function gone(program: Program, css: string): Promise<void> {
  await program.driver.wait(async () => (await program.driver.findElements({ css })).length === 0, 15_000, `${css} to close`);
}

const SETTINGS_TABS = ['record', 'transcribe', 'hotwords', 'ai', 'system'];

/** Every page and dialog of a returning user's main window (seedReturning), in a walk from Home. */
export const STOPS: Stop[] = [
  { name: 'home', open: (p) => page(p, 'home', 'page-home') },
  {
    name: 'correction-dialog',
    open: async (p) => {
      // The card's toolbar shows under the pointer.
      await p.driver.actions().move({ origin: await p.waitFor('[data-testid="history-item"]') }).perform();
      await click(p, '[data-testid="history-item"] [data-action="correction"]');
      await p.waitFor('[data-testid="correction-dialog"]');
    },
    close: async (p) => {
      await p.driver.actions().sendKeys('\uE00C').perform();
      await gone(p, '[data-testid="correction-dialog"]');
    },
  },
  { name: 'files', open: (p) => page(p, 'file-transcribe', 'page-file-transcribe') },
  {
    name: 'result-dialog',
    open: async (p) => {
      await click(p, '[data-tab="history"]');
      await click(p, '[data-testid="completed-task"]');
      await p.waitFor('[data-testid="transcription-result"]');
    },
    close: async (p) => {
      await click(p, '[data-testid="transcription-result"] [data-action="close"]');
      await gone(p, '[data-testid="transcription-result"]');
    },
  },
  ...SETTINGS_TABS.map((tab) => ({
    name: `settings-${tab}`,
    open: async (p: Program) => {
      await page(p, 'settings', 'page-settings');
      await click(p, `[data-testid="settings-tab"][data-tab="${tab}"]`);
    },
  })),
  { name: 'about', open: (p) => page(p, 'about', 'page-about') },
];

/** What may still move in a page: running animations and changes to the document. */
export interface Activity {
  /** Running animations, "name on element"; those that never end are marked "(endless)". */
  animations: string[];
  /** Changes to the document (nodes, attributes, text). */
  mutations: number;
  /** Times the document changed: the changes made in one task count once. */
  changes: number;
}

/**
 * Watches the current page for `ms`. A frame loop in script (an animation library's) shows as the
 * styles it writes every frame; counting requestAnimationFrame calls would miss the libraries that
 * keep their own reference to it.
 */
export function activity(program: Program, ms = 1_000): Promise<Activity> {
  return program.run<Activity>(
    `const done = arguments[arguments.length - 1];
     const ms = arguments[0];
     const name = (a) => {
       const t = a.effect && a.effect.target;
       const where = t ? (t.dataset && t.dataset.testid) || String(t.className && t.className.baseVal !== undefined ? t.className.baseVal : t.className).slice(0, 60) : '?';
       const endless = a.effect && a.effect.getComputedTiming().iterations === Infinity ? ' (endless)' : '';
       return (a.animationName || a.transitionProperty || a.id || 'animation') + ' on ' + where + endless;
     };
     const animations = () => document.getAnimations().filter((a) => a.playState === 'running').map(name);
     const seen = new Set(animations());
     let mutations = 0;
     let changes = 0;
     const observer = new MutationObserver((records) => { mutations += records.length; changes++; });
     observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
     setTimeout(() => {
       observer.disconnect();
       for (const a of animations()) seen.add(a);
       done({ animations: [...seen], mutations, changes });
     }, ms);`,
    ms,
  );
}

export const isQuiet = (a: Activity) => a.animations.length === 0 && a.mutations === 0;

/**
 * Waits (up to `timeout`) until the current page rests for a whole second; answers the last
 * activity seen, quiet or not, so that a caller can say what kept moving.
 */
export async function settle(program: Program, timeout = 60_000): Promise<Activity> {
  const end = Date.now() + timeout;
  for (;;) {
    const seen = await activity(program);
    if (isQuiet(seen) || Date.now() > end) return seen;
  }
}
