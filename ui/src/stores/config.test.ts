import { inject, describe, expect, it, vi } from 'vitest';
import { APPDATA, CONFIG_FILE, bootSettings, keptBeside, settle, withGrants, writesTo, writtenJson } from '../../testing/vitest/fixtures';
import type { FakeHost } from '../../testing/host/fake-host';
import { useFakeHost } from '../../testing/vitest/page-host';

const CREDENTIALS = ['plugin:credentials|get', 'plugin:credentials|set', 'plugin:credentials|delete'];

describe('config store: first run', () => {
  it.each([
    { platform: 'macos', os_locale: 'en-US', push: ['Fn'], toggle: ['RightCmd'], ui_locale: 'en', language: 'en' },
    { platform: 'macos', os_locale: 'zh-Hant-TW', push: ['Fn'], toggle: ['RightCmd'], ui_locale: 'tw', language: 'zh' },
    { platform: 'macos', os_locale: 'fr-FR', push: ['Fn'], toggle: ['RightCmd'], ui_locale: 'en', language: 'en' },
    { platform: 'macos', os_locale: 'ko-KR', push: ['Fn'], toggle: ['RightCmd'], ui_locale: 'en', language: 'en' },
    { platform: 'windows', os_locale: 'ja-JP', push: ['LeftCtrl', 'LeftWindows'], toggle: ['RightAlt'], ui_locale: 'ja', language: 'ja' },
    { platform: 'linux', os_locale: 'zh-CN', push: [], toggle: [], ui_locale: 'zh', language: 'zh' },
  ])('$platform $os_locale', async ({ platform, os_locale, push, toggle, ui_locale, language }) => {
    const host = useFakeHost({ appInfo: { platform, os_locale } });
    const { config, I18nService } = await bootSettings();
    expect(config.shortcuts.pushTalk.keys).toEqual(push);
    expect(config.shortcuts.toggleTalk.keys).toEqual(toggle);
    expect(config.ui_locale).toBe(ui_locale);
    expect(config.language).toBe(language);
    expect(I18nService.getCurrentLocale()).toBe(ui_locale);
    await settle();
    expect(host.fs.files()).toEqual([]);
    expect(host.callsOf('plugin:fs|write_text_file')).toEqual([]);
    expect(host.fs.dirs()).toEqual(expect.arrayContaining([`${APPDATA}/models`, `${APPDATA}/recordings`, `${APPDATA}/transcriptions`]));

    // The first change writes everything derived at start-up along with it.
    config.save_audio = false;
    await settle();
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ save_audio: false, ui_locale, language, shortcuts: { pushTalk: { keys: push } } });
  });

  it('a file that is not JSON counts as a first run and is replaced by the first save, kept beside first', async () => {
    const host = useFakeHost();
    host.fs.write(CONFIG_FILE, '{', true);
    const { config } = await bootSettings();
    expect(config.shortcuts.pushTalk.keys).toEqual(['Fn']);
    config.record_system = true;
    await settle();
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ record_system: true });
    expect(keptBeside(host, CONFIG_FILE)).toEqual(['{']);
  });
});

describe('config store: merging the file', () => {
  it('keeps defaults for missing keys, merges objects, replaces lists and keeps unknown keys after the known ones', async () => {
    const host = useFakeHost();
    host.fs.write(
      CONFIG_FILE,
      JSON.stringify({
        zz_future: { nested: [1, 2] },
        show_in_dock: false,
        shortcuts: { pushTalk: { keys: ['F5'], block: false } },
        aiCorrection: { provider: 'Ollama', providers: [{ provider: 'Ollama', model: 'qwen3:4b', apiKey: '' }] },
        keywords: ['Anna Lee'],
      }),
      true,
    );
    const { config } = await bootSettings();
    expect(config.show_in_dock).toBe(false);
    expect(config.record_mic).toBe(true);
    expect(config.ui_locale).toBeUndefined(); // the file counted: no first-run values
    expect(config.shortcuts.pushTalk).toEqual({ keys: ['F5'], block: false });
    expect(config.shortcuts.toggleTalk).toEqual({ keys: [], block: true });
    expect(config.aiCorrection.providers).toHaveLength(1);
    expect(config.aiCorrection.systemPrompt.length).toBe(532);

    config.play_sound_effects = false;
    await settle();
    const written = writtenJson(host, CONFIG_FILE) as Record<string, unknown>;
    expect(Object.keys(written)).toEqual([
      'record_mic', 'record_system', 'language', 'keywords', 'model_filename', 'save_audio', 'use_vad', 'show_in_dock',
      'color_theme', 'show_live_text', 'play_sound_effects', 'auto_inject_text', 'shortcuts', 'aiCorrection', 'zz_future',
    ]);
    expect(written.zz_future).toEqual({ nested: [1, 2] });
    const text = new TextDecoder().decode(host.fs.read(CONFIG_FILE));
    expect(text.startsWith('{\n  "record_mic": true,\n')).toBe(true);
    expect(text.endsWith('}')).toBe(true);
  });

  it('forgets a catalogue model that is one byte short in memory only, and a name that is not in the catalogue', async () => {
    const host = useFakeHost();
    host.fs.write(CONFIG_FILE, JSON.stringify({ model_filename: 'sensevoice-small.onnx' }), true);
    host.fs.allocate(`${APPDATA}/models/sensevoice-small.onnx`, 182_278_688 - 1);
    const warn = vi.spyOn(console, 'warn');
    const { config } = await bootSettings();
    expect(config.model_filename).toBe('');
    expect(warn).toHaveBeenCalledWith('Model file size mismatch:', 'sensevoice-small.onnx', 182_278_687, 182_278_688);
    await settle();
    expect(JSON.parse(new TextDecoder().decode(host.fs.read(CONFIG_FILE))).model_filename).toBe('sensevoice-small.onnx');

    const good = useFakeHost();
    good.fs.write(CONFIG_FILE, JSON.stringify({ model_filename: 'sensevoice-small.onnx' }), true);
    good.fs.allocate(`${APPDATA}/models/sensevoice-small.onnx`, 182_278_688);
    expect((await bootSettings()).config.model_filename).toBe('sensevoice-small.onnx');

    const unknown = useFakeHost();
    unknown.fs.write(CONFIG_FILE, JSON.stringify({ model_filename: '../../../.bashrc' }), true);
    expect((await bootSettings()).config.model_filename).toBe('');
    expect(warn).toHaveBeenCalledWith('Model file not found:', '../../../.bashrc');
  });
});

describe('config store: saving', () => {
  it('writes once for changes made in one turn, through the atomic write, and announces live text', async () => {
    const host = useFakeHost();
    const { config } = await bootSettings();
    const heard: unknown[] = [];
    const { listen } = await import('@tauri-apps/api/event');
    await listen('recording:show-live-text-changed', (e) => heard.push(e.payload));
    config.show_live_text = true;
    config.color_theme = 'nature';
    config.keywords.push('Dorrinkale');
    await settle();
    expect(writesTo(host, CONFIG_FILE)).toBe(1);
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ show_live_text: true, color_theme: 'nature', keywords: ['Dorrinkale'] });
    expect(heard).toEqual([true]);

    config.ui_locale = 'ja';
    await settle();
    expect(writesTo(host, CONFIG_FILE)).toBe(2);
    expect(host.callsOf('plugin:trayv2|set_locale').at(-1)?.args).toEqual({ locale: 'ja' });
  });
});

describe('config store: API keys', () => {
  const fileWithKey = () =>
    JSON.stringify({ aiCorrection: { providers: [{ provider: 'OpenAI', apiKey: 'sk-in-file' }, { provider: 'DeepSeek', apiKey: '' }] } });

  it('moves a key found in the file into the credential store, then empties the file', async () => {
    const host = useFakeHost({ acl: withGrants(inject('acl'), CREDENTIALS) });
    const store = new Map<string, string>([['DeepSeek', 'sk-deepseek']]);
    host.on('plugin:credentials|get', (a) => store.get(a.provider) ?? null);
    host.on('plugin:credentials|set', (a) => (store.set(a.provider, a.secret), true));
    host.on('plugin:credentials|delete', (a) => (store.delete(a.provider), null));
    host.fs.write(CONFIG_FILE, fileWithKey(), true);

    const { config } = await bootSettings();
    expect(config.apiKeysNotKept).toBe(false);
    expect(config.aiCorrection.providers.map((p) => p.apiKey)).toEqual(['sk-in-file', 'sk-deepseek']);
    const cmds = host.commands();
    expect(cmds.indexOf('plugin:credentials|set')).toBeLessThan(cmds.indexOf('plugin:fs|write_text_file'));
    expect(store.get('OpenAI')).toBe('sk-in-file');
    expect(JSON.stringify(writtenJson(host, CONFIG_FILE))).not.toContain('sk-');

    // A key typed later reaches the store, never the file; emptying it removes the entry.
    config.aiCorrection.providers[1].apiKey = 'sk-new';
    await settle();
    expect(store.get('DeepSeek')).toBe('sk-new');
    config.aiCorrection.providers[1].apiKey = '';
    await settle();
    expect(store.has('DeepSeek')).toBe(false);
    expect(new TextDecoder().decode(host.fs.read(CONFIG_FILE))).not.toContain('sk-');
  });

  it('writes quick key edits to the credential store one after another: the last edit wins, no key is logged', async () => {
    const host = useFakeHost({ acl: withGrants(inject('acl'), CREDENTIALS) });
    const stored = new Map<string, string>();
    const order: string[] = [];
    host.on('plugin:credentials|get', () => null);
    host.on('plugin:credentials|set', async (a) => {
      order.push(a.secret);
      // The first write is slow: a later one must not overtake it.
      if (a.secret === 'sk-1') await new Promise((r) => setTimeout(r, 50));
      stored.set(a.provider, a.secret);
      return true;
    });
    host.on('plugin:credentials|delete', (a) => (stored.delete(a.provider), null));
    const logged = ['log', 'warn', 'error', 'info', 'debug'].map((m) => vi.spyOn(console, m as 'log'));
    const { config } = await bootSettings();
    for (const key of ['sk-1', 'sk-12', 'sk-123']) {
      config.aiCorrection.providers[0].apiKey = key;
      await settle(1);
    }
    await vi.waitFor(() => expect(stored.get('OpenAI')).toBe('sk-123'));
    await settle();
    expect(order).toEqual(['sk-1', 'sk-12', 'sk-123']);
    expect(stored.get('OpenAI')).toBe('sk-123');
    expect(new TextDecoder().decode(host.fs.read(CONFIG_FILE))).not.toContain('sk-');
    expect(JSON.stringify(logged.flatMap((spy) => spy.mock.calls))).not.toContain('sk-');
  });

  // A store that keeps keys in memory only (no keyring) and one that fails: either way a key in the
  // file stays there as it was, a typed key lives in memory only, and the page hears it once.
  it.each([
    ['no keyring', (host: FakeHost) => host.answer('plugin:credentials|set', false).answer('plugin:credentials|get', null).answer('plugin:credentials|delete', null)],
    ['a failing credential store', (host: FakeHost) => {
      for (const cmd of ['get', 'set', 'delete']) host.fail(`plugin:credentials|${cmd}`, 'the credential store is not available');
    }],
  ])('with %s keeps keys for the session: the file keeps what it had and gets no new key', async (_name, credentialStore) => {
    const host = useFakeHost({ acl: withGrants(inject('acl'), CREDENTIALS) });
    credentialStore(host);
    host.fs.write(CONFIG_FILE, fileWithKey(), true);
    const { config } = await bootSettings();
    await settle();
    expect(config.aiCorrection.providers[0].apiKey).toBe('sk-in-file');
    expect(host.callsOf('plugin:credentials|set').length).toBeGreaterThan(0);
    expect(writesTo(host, CONFIG_FILE)).toBe(0);
    expect(config.apiKeysNotKept).toBe(true);

    const fileKeys = () => (JSON.parse(host.fs.readText(CONFIG_FILE)).aiCorrection.providers as { apiKey: string }[]).map((p) => p.apiKey);
    config.aiCorrection.providers[1].apiKey = 'sk-typed';
    config.save_audio = false;
    await settle();
    expect(fileKeys().slice(0, 2)).toEqual(['sk-in-file', '']);
    expect(config.aiCorrection.providers[1].apiKey).toBe('sk-typed');
    // A key typed over the file's one is used now; the file's stays for the next start.
    config.aiCorrection.providers[0].apiKey = 'sk-replaced';
    await settle();
    expect(fileKeys().slice(0, 2)).toEqual(['sk-in-file', '']);
    expect(config.aiCorrection.providers[0].apiKey).toBe('sk-replaced');
    // Emptied on purpose, it leaves the file.
    config.aiCorrection.providers[0].apiKey = '';
    await settle();
    expect(fileKeys().slice(0, 2)).toEqual(['', '']);
    expect(host.fs.readText(CONFIG_FILE)).not.toContain('sk-');
  });
});
