// The interface's four locales and how an operating-system locale maps onto them.

export type Locale = 'zh' | 'tw' | 'en' | 'ja';

/** In the order the language choice lists them. */
export const SUPPORTED_LOCALES: readonly Locale[] = ['zh', 'tw', 'en', 'ja'];

export const DEFAULT_LOCALE: Locale = 'en';

/** The names the language choice shows, each in its own language. */
export const LOCALE_NAMES: Readonly<Record<Locale, string>> = {
  zh: '简体中文',
  tw: '繁體中文',
  en: 'English',
  ja: '日本語',
};

export function isSupportedLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

/** The interface locale for an operating-system locale tag ("zh-Hant-TW", "ja-JP", ...). */
export function resolveUiLocale(osLocale: string | null | undefined): Locale {
  if (!osLocale) return 'en';
  const tag = osLocale.toLowerCase();
  if (tag.includes('hant') || tag.includes('-tw') || tag.includes('-hk')) return 'tw';
  if (tag.startsWith('zh')) return 'zh';
  if (tag.startsWith('ja')) return 'ja';
  if (tag.startsWith('en')) return 'en';
  return 'en';
}
