// The Record, Transcribe and System tabs of a returning user whose microphone access is missing.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Journey } from './harness';

const APPDATA = '/home/tester/.local/share/zid.avedozidiri';

let journey: Journey;

beforeAll(async () => {
  journey = await new Journey().start();
  journey.host.fs.write(`${APPDATA}/dk_onboarding.json`, '{"isCompleted": true}', true);
  journey.host.fs.allocate(`${APPDATA}/models/sense-voice-medium.onnx`, 239_233_841);
  journey.host.answer('plugin:permissions|get_all_permissions_status', { microphone: false, systemAudio: true, accessibility: true });
  journey.host.answer('plugin:autostart|is_enabled', true);
  // The hotkey engine starts with the main window.
  journey.host.answer('plugin:keyhook|start_listen', null);
});

afterAll(async () => {
  await journey?.stop();
});

it('shows each settings tab with its controls and the permission warning', async () => {
  const { page, errors } = await journey.open('main', '/app/new');
  await page.getByTestId('nav-entry').nth(2).click();
  const tab = (name: string) => page.locator(`[data-testid="settings-tab"][data-tab="${name}"]`);

  await page.getByTestId('settings-tab-record').waitFor();
  await page.getByTestId('microphone-warning').waitFor();
  expect(await page.locator('[data-setting="record_mic"] [data-testid="settings-switch"]').isDisabled()).toBe(true);
  await page.waitForTimeout(300);
  await journey.screenshot(page, 'settings-record');

  await tab('transcribe').click();
  await page.locator('[data-model="sense-voice-medium.onnx"] [data-testid="model-use"]').click();
  await page.locator('[data-model="sense-voice-medium.onnx"][data-selected="true"]').waitFor();
  await page.waitForTimeout(300);
  await journey.screenshot(page, 'settings-transcribe');

  await tab('system').click();
  await expect.poll(() => page.locator('[data-setting="autostart"] [data-testid="settings-switch"]').getAttribute('data-state')).toBe('checked');
  await page.waitForTimeout(300);
  await journey.screenshot(page, 'settings-system');

  // The provider list in catalogue order; choosing one shows its own settings.
  await tab('ai').click();
  await page.getByTestId('settings-tab-ai').waitFor();
  await page.getByTestId('settings-tab-ai').getByTestId('select-trigger').click();
  expect(await page.getByTestId('select-option').allTextContents()).toEqual([
    'OpenAI', 'Claude (Anthropic)', 'Gemini (Google)', 'OpenRouter', 'DeepSeek', 'Doubao', 'GLM (Zhipu)', 'Qwen (Alibaba)',
    'Kimi (Moonshot)', 'Ollama (Local)', 'Custom (OpenAI Compatible)',
  ]);
  await page.getByTestId('select-option').filter({ hasText: 'Ollama (Local)' }).click();
  await expect.poll(() => page.getByTestId('ai-key-desc').textContent()).toContain('Ollama (Local) does not require an API Key');
  expect(await page.getByTestId('ai-model').inputValue()).toBe('qwen3:4b');
  await page.waitForTimeout(300);
  await journey.screenshot(page, 'settings-ai');

  await tab('hotwords').click();
  await page.getByTestId('hotwords-text').fill('Wi-Fi 6E!\n\n  Anna Lee  \nAnna Lee');
  await expect.poll(() => page.getByTestId('hotwords-count').textContent()).toContain('2 items');
  await page.waitForTimeout(300);
  await journey.screenshot(page, 'settings-hotwords');
  expect(journey.host.calls.filter((c) => c.refused)).toEqual([]);
  expect(errors).toEqual([]);
}, 120_000);
