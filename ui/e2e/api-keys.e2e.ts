// API keys in the real program on a desktop without a keyring (no session bus, so no Secret Service):
// the key already in the settings file stays there as it was, a key typed in the AI tab is used for
// the session but never written, and the user is told once that keys cannot be kept.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultAiCorrection } from '../src/services/ai/provider-catalog';
import { Program, writeJson } from './harness';

let program: Program;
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
