// Texts by dotted key in the four locale tables. The tables are separate chunks of the build, loaded
// at start-up; every locale switch is announced to the other window and to the tray menu.
import { emit } from '@tauri-apps/api/event';
import { readonly, ref, shallowReactive, type Ref } from 'vue';
import { setTrayLocale } from '@/bindings/trayv2';
import { DEFAULT_LOCALE, SUPPORTED_LOCALES, isSupportedLocale, type Locale } from './locales';

/** A locale table: groups of groups and texts. */
export interface Messages {
  [key: string]: string | Messages;
}

export type TranslateParams = Record<string, string | number | boolean | null | undefined>;

export const LOCALE_CHANGED_EVENT = 'i18n:locale-changed';

const loaders: Record<Locale, () => Promise<{ default: Messages }>> = {
  zh: () => import('@/locales/zh'),
  tw: () => import('@/locales/tw'),
  en: () => import('@/locales/en'),
  ja: () => import('@/locales/ja'),
};

const currentLocale = ref<Locale>(DEFAULT_LOCALE);
const messages = shallowReactive<Partial<Record<Locale, Messages>>>({});
let initialized = false;
let initStarted = false;

function lookup(table: Messages, key: string): string | Messages | undefined {
  let node: string | Messages | undefined = table;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node !== 'object') return undefined;
    node = Object.prototype.hasOwnProperty.call(node, part) ? node[part] : undefined;
  }
  return node;
}

export function interpolate(text: string, params?: TranslateParams): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    params[name] === undefined ? whole : String(params[name]),
  );
}

export class I18nService {
  static get isInitialized(): boolean {
    return initialized;
  }

  /** Once per window: loads the four tables, then sets and announces `locale`. */
  static async init(locale: string = DEFAULT_LOCALE): Promise<void> {
    if (initStarted) return;
    initStarted = true;
    await I18nService.loadAllLocales();
    I18nService.setLocale(locale);
    initialized = true;
    console.info(`[i18n] initialised with locale ${currentLocale.value}`);
  }

  static async loadAllLocales(): Promise<void> {
    await Promise.all(
      SUPPORTED_LOCALES.map(async (locale) => {
        try {
          messages[locale] = (await loaders[locale]()).default;
        } catch (error) {
          console.error(`Failed to load locale ${locale}:`, error);
          messages[locale] = {};
        }
      }),
    );
  }

  static setLocale(locale: string, announce = true): void {
    let next: Locale;
    if (isSupportedLocale(locale)) {
      next = locale;
    } else {
      console.warn(`[i18n] Unsupported locale "${locale}", falling back to "${DEFAULT_LOCALE}"`);
      next = DEFAULT_LOCALE;
    }
    currentLocale.value = next;
    console.info(`[i18n] locale set to ${next}`);
    if (!announce) return;
    emit(LOCALE_CHANGED_EVENT, next).catch((error) => console.error('[i18n] Failed to announce locale:', error));
    setTrayLocale(next)
      .then((answer) => {
        if (answer && answer.status === 'error') console.warn('[i18n] Failed to sync tray locale:', answer.error);
        else console.info('[i18n] Tray locale synced successfully');
      })
      .catch((error) => console.error('[i18n] Failed to sync tray locale:', error));
  }

  static t(key: string, params?: TranslateParams): string {
    const locale = currentLocale.value;
    const table = messages[locale];
    if (!table) {
      console.warn(`No messages found for locale: ${locale}, key: ${key}`);
      return key;
    }
    const value = lookup(table, key);
    if (typeof value !== 'string') {
      console.warn(`Translation not found for key: ${key} in locale: ${locale}`);
      return '';
    }
    return interpolate(value, params);
  }

  static hasTranslation(key: string, locale?: Locale): boolean {
    const table = messages[locale ?? currentLocale.value];
    return table !== undefined && typeof lookup(table, key) === 'string';
  }

  static getCurrentLocale(): Locale {
    return currentLocale.value;
  }

  static getCurrentLocaleRef(): Readonly<Ref<Locale>> {
    return readonly(currentLocale);
  }

  static getSupportedLocales(): Locale[] {
    return [...SUPPORTED_LOCALES];
  }
}

/** For components: texts that follow locale switches (reading them in a render tracks the locale). */
export function useI18n() {
  return {
    locale: I18nService.getCurrentLocaleRef(),
    t: (key: string, params?: TranslateParams) => I18nService.t(key, params),
    setLocale: (locale: string, announce = true) => I18nService.setLocale(locale, announce),
    getCurrentLocale: () => I18nService.getCurrentLocale(),
    hasTranslation: (key: string, locale?: Locale) => I18nService.hasTranslation(key, locale),
    getSupportedLocales: () => I18nService.getSupportedLocales(),
  };
}
