// The AI and vocabulary tabs of the settings page, mounted in a started window; the AI tab's test
// box runs against the fake provider server through the fake host's web-request plugin.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { CONFIG_FILE, bootSettings, settle, writtenJson } from '../../../../testing/vitest/fixtures';
import { FakeProvider } from '../../../../testing/provider-server';
import { useFakeHost } from '../../../../testing/vitest/page-host';

vi.setConfig({ testTimeout: 60_000 });

const provider = new FakeProvider();
beforeAll(async () => {
  await provider.start();
});
afterAll(async () => {
  await provider.stop();
});

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = '';
  provider.reset();
});

async function mountTab(tab: 'ai' | 'hotwords', locale = 'en-US') {
  const host = useFakeHost({ appInfo: { os_locale: locale } });
  const booted = await bootSettings();
  const { getActivePinia } = await import('pinia');
  const { mount } = await import('@vue/test-utils');
  const toast = (await import('vue-sonner')).toast;
  const toastError = vi.spyOn(toast, 'error');
  const component = (await (tab === 'ai' ? import('./ai-tab.vue') : import('./hotwords-tab.vue'))).default;
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  unmount = () => wrapper.unmount();
  await settle();
  return { ...booted, host, wrapper, toastError };
}

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.querySelector<T>(`[data-testid="${id}"]`);
async function type(id: string, value: string) {
  const field = el<HTMLInputElement | HTMLTextAreaElement>(id)!;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}
async function click(id: string) {
  el(id)!.click();
  await settle();
}

describe('AI tab', () => {
  it('switching providers shows and keeps each provider its own values', async () => {
    const { config, host } = await mountTab('ai');
    await type('ai-model', 'gpt-4o-mini');
    await type('ai-endpoint', 'https://proxy.example/v1');
    config.aiCorrection.provider = 'DeepSeek';
    await settle();
    expect(el<HTMLInputElement>('ai-model')!.value).toBe('deepseek-chat');
    expect(el<HTMLInputElement>('ai-endpoint')!.value).toBe('https://api.deepseek.com');
    await type('ai-model', 'deepseek-reasoner');
    config.aiCorrection.provider = 'OpenAI';
    await settle();
    expect(el<HTMLInputElement>('ai-model')!.value).toBe('gpt-4o-mini');
    expect(el<HTMLInputElement>('ai-endpoint')!.value).toBe('https://proxy.example/v1');
    const saved = writtenJson(host, CONFIG_FILE) as { aiCorrection: { providers: { provider: string; model: string }[] } };
    expect(saved.aiCorrection.providers.filter((p) => ['OpenAI', 'DeepSeek'].includes(p.provider)).map((p) => p.model)).toEqual(['gpt-4o-mini', 'deepseek-reasoner']);
  });

  it('Custom: empty model with the fixed placeholder, no recommendations, an example endpoint, no documentation link', async () => {
    const { config } = await mountTab('ai');
    config.aiCorrection.provider = 'Custom';
    await settle();
    expect(el<HTMLInputElement>('ai-model')).toMatchObject({ value: '', placeholder: 'gpt-5.1-chat-latest' });
    expect(el('ai-recommended')).toBeNull();
    expect(el<HTMLInputElement>('ai-endpoint')!.placeholder).toMatch(/^https:\/\/.+\/v1$/);
    expect(el('ai-docs')).toBeNull();
    expect(el('ai-key-desc')!.textContent!.trim()).toBe('Obtain from Custom (OpenAI Compatible) console');
  });

  it('Ollama needs no key; a recommendation button sets the model', async () => {
    const { config } = await mountTab('ai');
    config.aiCorrection.provider = 'Ollama';
    await settle();
    expect(el('ai-key-desc')!.textContent!.trim()).toBe('Ollama (Local) does not require an API Key');
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="ai-recommended-model"]')];
    expect(buttons.map((b) => b.textContent!.trim())).toEqual(['qwen3:4b', 'deepseek-r1:8b', 'gpt-oss:20b']);
    buttons[2].click();
    await settle();
    expect(config.aiCorrection.providers.find((p) => p.provider === 'Ollama')!.model).toBe('gpt-oss:20b');
  });

  it.each([
    { locale: 'en-US', length: 876 },
    { locale: 'ja-JP', length: 387 },
  ])('Reset to Default writes the $locale sample, not the built-in prompt', async ({ locale, length }) => {
    const { config } = await mountTab('ai', locale);
    expect(config.aiCorrection.systemPrompt).toHaveLength(532);
    await click('ai-reset-prompt');
    expect(config.aiCorrection.systemPrompt).toHaveLength(length);
    expect(el<HTMLTextAreaElement>('ai-prompt')!.value).toBe(config.aiCorrection.systemPrompt);
  });

  it('advanced fields store numbers as typed; an emptied field stores 0', async () => {
    const { config } = await mountTab('ai');
    await click('ai-advanced');
    await type('ai-temperature', '5');
    await type('ai-max-tokens', '');
    const entry = config.aiCorrection.providers[0];
    expect(entry.temperature).toBe(5);
    expect(entry.maxTokens).toBe(0);
    await type('ai-temperature', '');
    expect(entry.temperature).toBe(0);
  });

  describe('test box', () => {
    it.each([
      { name: 'an empty text', text: '   ', message: 'Please enter test text' },
      { name: 'a provider that needs a key without one', text: 'helo', message: 'Please configure API Key first' },
    ])('$name: an error toast, no request', async ({ text, message }) => {
      const { host, toastError } = await mountTab('ai');
      await type('ai-test-text', text);
      await click('ai-test');
      expect(toastError).toHaveBeenCalledWith(message, expect.anything());
      expect(host.commands().filter((c) => c.startsWith('plugin:http'))).toEqual([]);
    });

    /** The Custom provider pointed at the fake server. */
    async function customTab() {
      const mounted = await mountTab('ai');
      mounted.config.aiCorrection.provider = 'Custom';
      Object.assign(mounted.config.aiCorrection.providers[10], { model: 'm', endpoint: `${provider.base}/v1`, apiKey: 'sk-test' });
      await settle();
      return mounted;
    }

    it('streams the corrected text into the result; the button reads Testing... and is disabled meanwhile', async () => {
      await customTab();
      provider.script({ pieces: ['AI voice input ', 'is efficient.'], pieceDelayMs: 100 });
      await click('ai-test');
      const button = el<HTMLButtonElement>('ai-test')!;
      expect(button.disabled).toBe(true);
      expect(button.textContent!.trim()).toBe('Testing...');
      await vi.waitFor(() => expect(button.disabled).toBe(false), { timeout: 20_000 });
      expect(el('ai-test-result-text')!.textContent).toBe('AI voice input is efficient.');
      expect(button.textContent!.trim()).toBe('Test AI Correction');
      expect(provider.requests).toHaveLength(1);
      expect(JSON.stringify(provider.requests[0].body)).toContain('AI voice input is so efficient its 5 times faster');
    });

    it('a failure after some pieces shows the message in place of the partial text, and a toast', async () => {
      const { toastError } = await customTab();
      provider.script({ pieces: ['Partial '], streamError: ' model overloaded ', pieceDelayMs: 50 });
      await click('ai-test');
      await vi.waitFor(() => expect(el<HTMLButtonElement>('ai-test')!.disabled).toBe(false), { timeout: 20_000 });
      expect(el('ai-test-result-text')!.textContent).toBe('model overloaded');
      expect(toastError).toHaveBeenCalledWith('Test failed:  model overloaded ', expect.anything());
    });
  });
});

describe('vocabulary tab', () => {
  it('parses the field into the list after every edit; the badge counts entries, not lines', async () => {
    const { config, host } = await mountTab('hotwords');
    expect(el<HTMLButtonElement>('hotwords-clear')!.disabled).toBe(true);
    await type('hotwords-text', 'Wi-Fi 6E!\n\n  Anna Lee  \nAnna Lee\n???');
    expect(config.keywords).toEqual(['WiFi 6E', 'Anna Lee']);
    expect(el('hotwords-count')!.textContent!.trim()).toBe('2 items');
    // The field keeps what was typed.
    expect(el<HTMLTextAreaElement>('hotwords-text')!.value).toBe('Wi-Fi 6E!\n\n  Anna Lee  \nAnna Lee\n???');
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ keywords: ['WiFi 6E', 'Anna Lee'] });
  });

  it.each([
    { action: 'confirm', keywords: [], text: '' },
    { action: 'cancel', keywords: ['Alpha'], text: 'Alpha' },
  ])('Clear, then $action', async ({ action, keywords, text }) => {
    const { config } = await mountTab('hotwords');
    await type('hotwords-text', 'Alpha');
    await click('hotwords-clear');
    const dialog = el('confirm-alert')!;
    expect(dialog.textContent).toContain('Clear Custom Vocabulary');
    dialog.querySelector<HTMLButtonElement>(`[data-action="${action}"]`)!.click();
    await settle();
    expect(config.keywords).toEqual(keywords);
    expect(el<HTMLTextAreaElement>('hotwords-text')!.value).toBe(text);
  });

  it('fills the field from the list once, when the tab is created', async () => {
    const host = useFakeHost();
    host.fs.write(CONFIG_FILE, JSON.stringify({ keywords: ['Dorrinkale', 'Kubernetes'] }), true);
    const { getActivePinia } = await import('pinia');
    await bootSettings();
    const { mount } = await import('@vue/test-utils');
    const wrapper = mount((await import('./hotwords-tab.vue')).default, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
    unmount = () => wrapper.unmount();
    await settle();
    expect(el<HTMLTextAreaElement>('hotwords-text')!.value).toBe('Dorrinkale\nKubernetes');
  });
});
