import { describe, expect, it, vi } from 'vitest';
import en from '@/locales/en';
import ja from '@/locales/ja';
import tw from '@/locales/tw';
import zh from '@/locales/zh';
import { freshWindow, settle } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';
import { resolveUiLocale } from './locales';
import type { Messages } from './i18n-service';

function leaves(table: Messages, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(table)) {
    if (typeof value === 'string') out.set(prefix + key, value);
    else for (const [k, v] of leaves(value, `${prefix}${key}.`)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

describe('locale tables', () => {
  it('hold the same 325 keys with the same placeholders, except the one "tw" leaf', () => {
    const tables = { en: leaves(en), zh: leaves(zh), tw: leaves(tw), ja: leaves(ja) };
    expect(tables.en.size).toBe(325);
    const expected = (locale: string) =>
      [...tables.en.keys()]
        .map((k) => (locale === 'tw' && k === 'models.senseVoiceMediumDescription' ? 'models.senseVoiceMediumWindows' : k))
        .sort();
    for (const [locale, table] of Object.entries(tables)) {
      expect([...table.keys()].sort(), locale).toEqual(expected(locale));
      for (const [key, text] of table) {
        expect(text.trim(), `${locale} ${key}`).not.toBe('');
        const english = tables.en.get(key);
        if (english !== undefined) expect(placeholders(text), `${locale} ${key}`).toEqual(placeholders(english));
      }
    }
    expect(tables.zh.get('product.name')).toBe('岚桐');
    for (const key of ['settings.general.autoStartDesc', 'tray.openApp', 'tray.about']) expect(tables.zh.get(key)).toContain('岚桐');
    for (const key of ['onboarding.readyDesc', 'settings.hotwords.placeholder']) expect(tables.zh.get(key)).toContain('Dorrinkale');
  });

  it('carry the four "Reset to Default" samples at their lengths', () => {
    const samples = [en, zh, tw, ja].map((t) => t.settings.ai.systemPromptSample);
    expect(samples.map((s) => s.length)).toEqual([876, 306, 312, 387]);
    expect(samples.map((s) => s.split('\n').length)).toEqual([19, 16, 16, 16]);
    expect(samples.every((s) => !s.endsWith('\n'))).toBe(true);
  });
});

describe('resolveUiLocale', () => {
  it.each([
    ['zh-Hant-CN', 'tw'],
    ['zh-HK', 'tw'],
    ['zh-Hant-TW', 'tw'],
    ['zh-CN', 'zh'],
    ['zh_TW', 'zh'],
    ['ja-JP', 'ja'],
    ['en-GB', 'en'],
    ['de-DE', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('%s gives %s', (tag, locale) => {
    expect(resolveUiLocale(tag)).toBe(locale);
  });
});

describe('I18nService', () => {
  async function freshService() {
    await freshWindow();
    return (await import('./i18n-service')).I18nService;
  }

  it('looks texts up by key, with parameters, and never answers the key for a missing text', async () => {
    useFakeHost();
    const I18n = await freshService();
    const warn = vi.spyOn(console, 'warn');
    expect(I18n.t('nav.about')).toBe('nav.about'); // tables not loaded yet
    expect(warn).toHaveBeenLastCalledWith('No messages found for locale: en, key: nav.about');

    await I18n.init('en');
    const cases: [string, Record<string, unknown> | undefined, string][] = [
      ['settings.hotwords.itemCount', { count: 3 }, '3 items'],
      ['settings.hotwords.itemCount', undefined, '{count} items'],
      ['settings.hotwords.itemCount', { other: 1 }, '{count} items'],
      ['settings.ai.apiKeyNotRequired', { provider: 'Ollama (Local)' }, 'Ollama (Local) does not require an API Key'],
      ['settings', undefined, ''],
      ['settings.nope', undefined, ''],
      ['nav.about.deeper', undefined, ''],
    ];
    for (const [key, params, text] of cases) expect(I18n.t(key, params as never)).toBe(text);
    expect(warn).toHaveBeenLastCalledWith('Translation not found for key: nav.about.deeper in locale: en');

    I18n.setLocale('tw', false);
    expect(I18n.t('models.senseVoiceMediumDescription')).toBe('');
    expect(I18n.t('nav.fileTranscribe')).toBe('檔案轉寫');
    expect(I18n.hasTranslation('models.senseVoiceMediumDescription')).toBe(false);
    expect(I18n.hasTranslation('models.senseVoiceMediumDescription', 'en')).toBe(true);

    I18n.setLocale('fr', false);
    expect(I18n.getCurrentLocale()).toBe('en');
    expect(I18n.getSupportedLocales()).toEqual(['zh', 'tw', 'en', 'ja']);
  });

  it('announces a switch to the other window and the tray, and a failed tray sync changes nothing else', async () => {
    const host = useFakeHost();
    const I18n = await freshService();
    await I18n.init('en');
    const heard: unknown[] = [];
    const { listen } = await import('@tauri-apps/api/event');
    await listen('i18n:locale-changed', (e) => heard.push(e.payload));
    host.calls.length = 0;

    I18n.setLocale('ja');
    await settle();
    expect(heard).toEqual(['ja']);
    expect(host.callsOf('plugin:trayv2|set_locale').map((c) => c.args)).toEqual([{ locale: 'ja' }]);

    host.answer('plugin:trayv2|set_locale', { status: 'error', error: 'no tray' });
    const warn = vi.spyOn(console, 'warn');
    I18n.setLocale('zh');
    await settle();
    expect(warn).toHaveBeenCalledWith('[i18n] Failed to sync tray locale:', 'no tray');
    expect(I18n.getCurrentLocale()).toBe('zh');

    host.calls.length = 0;
    I18n.setLocale('en', false);
    await settle();
    expect(host.calls).toEqual([]);
  });
});
