// Every user setting, kept in "dk_config.json" in the application data folder. Each window loads it
// at start-up; the main window's copy is the one that changes, and every change is written at once.
//
// Proofreading API keys never reach the file: they live in the operating system's credential store,
// one entry per provider type. A key found in the file (an older file, or one edited by hand) is
// moved there, and leaves the file only once a keyring has kept it (the store answers whether it
// did). Without a working keyring a key in the file stays there as it is, a key typed now lives in
// memory for the session only, and `apiKeysNotKept` turns true once, for the page to tell the user.
import { emit } from '@tauri-apps/api/event';
import { defineStore } from 'pinia';
import { computed, reactive, ref, toRaw, toRefs, watch } from 'vue';
import { deleteCredential, getCredential, setCredential } from '@/bindings/credentials';
import { defaultAiCorrection, type AiCorrectionSettings } from '@/services/ai/provider-catalog';
import { FileService } from '@/services/file-service';
import { I18nService, resolveUiLocale } from '@/services/i18n';
import { findCatalogModel } from '@/services/model-utils';
import { useAppInfoStore } from './appinfo';

export type RecognitionLanguage = 'auto' | 'zh' | 'en' | 'yue' | 'ja' | 'ko';

export interface ShortcutConfig {
  keys: string[];
  block: boolean;
}

export interface Shortcuts {
  pushTalk: ShortcutConfig;
  toggleTalk: ShortcutConfig;
}

export interface ConfigState {
  record_mic: boolean;
  record_system: boolean;
  language: RecognitionLanguage;
  keywords: string[];
  model_filename: string;
  save_audio: boolean;
  use_vad: boolean;
  show_in_dock: boolean;
  ui_locale?: string | null;
  color_theme: string;
  show_live_text: boolean;
  play_sound_effects: boolean;
  auto_inject_text: boolean;
  shortcuts: Shortcuts;
  aiCorrection: AiCorrectionSettings;
}

export interface ShortcutItem {
  id: 'push-to-talk' | 'toggle-to-talk';
  name: string;
  description: string;
  usageTip: string;
  keys: string[];
  editable: boolean;
}

/** The settings of a fresh installation, keys in file order. */
export function defaultConfig(): ConfigState {
  return {
    record_mic: true,
    record_system: false,
    language: 'auto',
    keywords: [],
    model_filename: '',
    save_audio: true,
    use_vad: false,
    show_in_dock: true,
    ui_locale: undefined,
    color_theme: 'default',
    show_live_text: false,
    play_sound_effects: true,
    auto_inject_text: true,
    shortcuts: {
      pushTalk: { keys: [], block: true },
      toggleTalk: { keys: [], block: true },
    },
    aiCorrection: defaultAiCorrection(),
  };
}

const CONFIG_KEYS = Object.keys(defaultConfig()) as (keyof ConfigState)[];

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Merges `source` into `target`: objects key by key, everything else (lists too) replaced whole. */
function mergeInto(target: Record<string, unknown>, source: Record<string, unknown>): void {
  for (const [key, value] of Object.entries(source)) {
    const current = target[key];
    if (isPlainObject(current) && isPlainObject(value)) mergeInto(current, value);
    else target[key] = structuredClone(value);
  }
}

export const SHOW_LIVE_TEXT_EVENT = 'recording:show-live-text-changed';

export const useConfigStore = defineStore('config', () => {
  const state = reactive<ConfigState>(defaultConfig());
  /** Keys the file had that the settings do not define; written back after the defined ones. */
  const extraKeys = reactive<Record<string, unknown>>({});
  const isInitialized = ref(false);

  // What the credential store holds per provider, as far as this window knows.
  const storedKeys = new Map<string, string>();
  // Keys found in the file that no keyring holds yet: the file keeps them until one does.
  const fileOnlyKeys = new Map<string, string>();
  let credentialQueue: Promise<void> = Promise.resolve();
  /** True once a key could not be kept past this session (no keyring, or it failed). */
  const apiKeysNotKept = ref(false);

  const shortcutItems = computed<ShortcutItem[]>(() => [
    {
      id: 'push-to-talk',
      name: 'shortcuts.pushToTalkName',
      description: 'shortcuts.pushToTalkDesc',
      usageTip: 'shortcuts.pushToTalkUsageTip',
      keys: state.shortcuts.pushTalk?.keys ?? [],
      editable: true,
    },
    {
      id: 'toggle-to-talk',
      name: 'shortcuts.toggleToTalkName',
      description: 'shortcuts.toggleToTalkDesc',
      usageTip: 'shortcuts.toggleToTalkUsageTip',
      keys: state.shortcuts.toggleTalk?.keys ?? [],
      editable: true,
    },
  ]);

  function providerEntries(): { provider: string; apiKey: string }[] {
    const providers = state.aiCorrection?.providers;
    return Array.isArray(providers) ? providers.filter(isPlainObject).map((p) => p as { provider: string; apiKey: string }) : [];
  }

  function keysCannotBeKept(provider: string, error?: unknown): void {
    if (error === undefined) console.warn(`API key of ${provider} is kept for this session only: no keyring`);
    else console.warn(`API key of ${provider} is kept for this session only: the credential store failed:`, error);
    apiKeysNotKept.value = true;
  }

  /** Stores a key; true only when a keyring has kept it. */
  async function storeKey(provider: string, key: string): Promise<boolean> {
    try {
      const persistent = await setCredential(provider, key);
      if (persistent !== true) keysCannotBeKept(provider);
      return persistent === true;
    } catch (error) {
      if (storedKeys.get(provider) === key) storedKeys.delete(provider);
      keysCannotBeKept(provider, error);
      return false;
    }
  }

  /** Moves keys found in the file into the credential store and reads the others from it. */
  async function loadApiKeys(): Promise<boolean> {
    let moved = false;
    for (const entry of providerEntries()) {
      const provider = String(entry.provider);
      const fileKey = typeof entry.apiKey === 'string' ? entry.apiKey : '';
      if (fileKey !== '') {
        storedKeys.set(provider, fileKey);
        if (await storeKey(provider, fileKey)) moved = true;
        else fileOnlyKeys.set(provider, fileKey);
        continue;
      }
      try {
        const secret = await getCredential(provider);
        entry.apiKey = secret ?? '';
        storedKeys.set(provider, entry.apiKey);
      } catch (error) {
        entry.apiKey = '';
        console.warn(`API key of ${provider} could not be read from the credential store:`, error);
      }
    }
    return moved;
  }

  /** Brings the credential store in line with the keys in memory, one change after another. */
  function syncApiKeys(): Promise<void> {
    for (const entry of providerEntries()) {
      const provider = String(entry.provider);
      const key = typeof entry.apiKey === 'string' ? entry.apiKey : '';
      if ((storedKeys.get(provider) ?? '') === key) continue;
      storedKeys.set(provider, key);
      credentialQueue = credentialQueue.then(async () => {
        if (key === '') {
          try {
            await deleteCredential(provider);
          } catch (error) {
            if (storedKeys.get(provider) === key) storedKeys.delete(provider);
            console.warn(`Failed to delete the API key of ${provider}:`, error);
          }
          return;
        }
        // A keyring now holds this provider's key: the one the file kept can go.
        if ((await storeKey(provider, key)) && fileOnlyKeys.delete(provider)) void saveConfiguration().catch(() => {});
      });
    }
    return credentialQueue;
  }

  /** The file's form of the settings: defined keys in order, then the file's other keys; no API key. */
  function fileContent(): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    const raw = structuredClone(toRaw(state)) as unknown as Record<string, unknown>;
    for (const key of CONFIG_KEYS) if (raw[key] !== undefined) out[key] = raw[key];
    const ai = out.aiCorrection;
    if (isPlainObject(ai) && Array.isArray(ai.providers)) {
      for (const entry of ai.providers) {
        if (!isPlainObject(entry)) continue;
        const provider = String(entry.provider);
        // A key the user emptied leaves the file; one merely replaced in memory does not.
        if (entry.apiKey === '') fileOnlyKeys.delete(provider);
        entry.apiKey = fileOnlyKeys.get(provider) ?? '';
      }
    }
    for (const [key, value] of Object.entries(toRaw(extraKeys))) out[key] = structuredClone(value);
    return out;
  }

  /** Reads the file and merges it into the settings; false when there is no usable file. */
  async function loadConfiguration(): Promise<boolean> {
    const data = await FileService.readJsonFile(FileService.configFile);
    if (data === null || data === undefined) return false;
    if (isPlainObject(data)) {
      const known: Record<string, unknown> = {};
      for (const [key, value] of Object.entries(data)) {
        if ((CONFIG_KEYS as string[]).includes(key)) known[key] = value;
        else extraKeys[key] = structuredClone(value);
      }
      mergeInto(state as unknown as Record<string, unknown>, known);
    }
    if (await loadApiKeys()) await saveConfiguration();
    return true;
  }

  async function saveConfiguration(): Promise<void> {
    const content = fileContent();
    const written = FileService.writeJsonFile(FileService.configFile, content);
    void syncApiKeys();
    await written;
  }

  function resolveLocale(value: string | null | undefined): string {
    if (typeof value === 'string' && value !== '') return value;
    return resolveUiLocale(useAppInfoStore().os_locale);
  }

  async function initI18n(): Promise<void> {
    await I18nService.init(resolveLocale(state.ui_locale));
  }

  async function checkModelValidity(): Promise<boolean> {
    const name = state.model_filename;
    const row = findCatalogModel(name);
    if (!row) {
      console.warn('Model file not found:', name);
      state.model_filename = '';
      return false;
    }
    const size = await FileService.getModelSize(name);
    if (size !== row.size) {
      console.warn('Model file size mismatch:', name, size, row.size);
      state.model_filename = '';
      return false;
    }
    return true;
  }

  function deriveFirstRunValues(): void {
    const appInfo = useAppInfoStore();
    if (appInfo.platform === 'macos') {
      state.shortcuts.pushTalk.keys.push('Fn');
      state.shortcuts.toggleTalk.keys.push('RightCmd');
    } else if (appInfo.platform === 'windows') {
      state.shortcuts.pushTalk.keys.push('LeftCtrl', 'LeftWindows');
      state.shortcuts.toggleTalk.keys.push('RightAlt');
    }
    const locale = resolveUiLocale(appInfo.os_locale);
    state.ui_locale = locale;
    state.language = locale === 'tw' ? 'zh' : locale === 'zh' || locale === 'en' || locale === 'ja' ? locale : 'auto';
  }

  function setupWatchers(): void {
    const saved = CONFIG_KEYS.map((key) => () => state[key]);
    // One watcher over every saved key: changes made together in one turn give one write.
    watch(saved, () => {
      if (isInitialized.value) saveConfiguration().catch((error) => console.error('Failed to save config:', error));
    }, { deep: true });
    watch(() => state.show_live_text, (value) => {
      emit(SHOW_LIVE_TEXT_EVENT, value).catch((error) => console.error('Failed to announce live text:', error));
    });
    watch(() => state.ui_locale, (value) => I18nService.setLocale(resolveLocale(value)));
  }

  async function init(): Promise<void> {
    if (isInitialized.value) return;
    isInitialized.value = true;
    try {
      if (!(await loadConfiguration())) deriveFirstRunValues();
      await initI18n();
      await checkModelValidity();
      setupWatchers();
    } catch (error) {
      console.error('Failed to init config:', error);
      throw error;
    }
  }

  return {
    ...toRefs(state),
    extraKeys,
    isInitialized,
    apiKeysNotKept,
    shortcutItems,
    init,
    loadConfiguration,
    saveConfiguration,
    checkModelValidity,
    resolveLocale,
    initI18n,
    setupWatchers,
  };
});
