// The settings file in the real program. On a desktop without a keyring (no session bus, so no Secret
// Service) the API key already in the file stays there as it was, a key typed in the AI tab is used
// for the session but never written, and the user is told once that keys cannot be kept. A file that
// cannot be read is kept beside it before the first save replaces it.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultAiCorrection } from '../src/services/ai/provider-catalog';
import { Program, writeJson } from './harness';

let program: Program;
let broken: Program | undefined;
const NOTICE = /API keys cannot be kept/;

beforeAll(async () => {
  const aiCorrection = defaultAiCorrection();
  aiCorrection.providers.find((p) => p.provider === 'OpenAI')!.apiKey = 'sk-in-file-5e1d';
  program = await Program.start({
    env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/dk-no-bus' },
    seed: ({ appData }) => {
      writeJson(join(appData, 'dk_config.json'), { ui_locale: 'en', aiCorrection });
      writeJson(join(appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 });
    },
  });
  await program.window('main');
  await program.waitFor('[data-testid="main-layout"]', 30_000);
}, 120_000);

afterAll(async () => {
  await program?.stop();
  await broken?.stop();
});

const fileText = () => readFileSync(join(program.dirs.appData, 'dk_config.json'), 'utf8');
const keyInFile = (provider: string) =>
  (JSON.parse(fileText()).aiCorrection.providers as { provider: string; apiKey: string }[]).find((p) => p.provider === provider)?.apiKey;
/** From now on, counts the notices that appear in the page; answers a function that reads the count. */
async function countNewNotices(): Promise<() => Promise<number>> {
  await program.driver.executeScript(`
    window.__dkNotices = 0;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node.nodeType === 1 && /API keys cannot be kept/.test(node.textContent)) window.__dkNotices++;
    }).observe(document.body, { childList: true, subtree: true });`);
  return () => program.driver.executeScript<number>('return window.__dkNotices');
}

describe('API keys without a keyring', () => {
  it('keeps the file\'s key where it is, uses a typed key for the session only, and says so once', async () => {
    await program.waitForText('[data-sonner-toast]', NOTICE, 20_000);
    const newNotices = await countNewNotices();
    expect(keyInFile('OpenAI')).toBe('sk-in-file-5e1d');

    await (await program.waitFor('[data-testid="nav-entry"][data-page="settings"]')).click();
    await (await program.waitFor('[data-testid="settings-tab"][data-tab="ai"]')).click();
    const field = await program.waitFor('[data-testid="ai-key"]');
    expect(await field.getAttribute('value')).toBe('sk-in-file-5e1d');
    await field.clear();
    await field.sendKeys('sk-typed-77aa');
    // The typed key is in use: the settings were saved with it in memory.
    await program.driver.wait(async () => /"record_mic"/.test(fileText()) && (await field.getAttribute('value')) === 'sk-typed-77aa', 10_000);
    await program.driver.sleep(500);
    expect(keyInFile('OpenAI')).toBe('sk-in-file-5e1d');
    expect(fileText()).not.toContain('sk-typed');
    expect(await newNotices()).toBe(0);
    expect(program.log()).not.toContain('sk-typed');
    expect(program.consoleErrors()).toEqual([]);
  }, 120_000);
});

describe('a settings file that cannot be read', () => {
  it('starts as a first run and keeps the file beside it before the first save', async () => {
    const text = '{\n  "record_mic": false,\n  "model_filename": "sense-voice-sm';
    broken = await Program.start({
      seed: ({ appData }) => {
        writeFileSync(join(appData, 'dk_config.json'), text);
        writeJson(join(appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 });
      },
    });
    await broken.window('main');
    await broken.waitFor('[data-testid="main-layout"]', 30_000);
    const { appData } = broken.dirs;
    expect(readdirSync(appData).filter((f) => f.includes('unreadable'))).toEqual([]);
    await (await broken.waitFor('[data-testid="nav-entry"][data-page="settings"]')).click();
    await (await broken.waitFor('[data-testid="settings-tab"][data-tab="record"]')).click();
    await (await broken.waitFor('[data-setting="show_live_text"] [data-testid="settings-switch"]')).click();
    await broken.driver.wait(() => readFileSync(join(appData, 'dk_config.json'), 'utf8').includes('"show_live_text": true'), 10_000);
    const kept = readdirSync(appData).filter((f) => f.startsWith('dk_config.json.unreadable-'));
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatch(/^dk_config\.json\.unreadable-\d{8}T\d{6}Z$/);
    expect(readFileSync(join(appData, kept[0]), 'utf8')).toBe(text);
    expect(broken.log()).toContain(`kept as ${join(appData, kept[0])}`);
  }, 120_000);
});
