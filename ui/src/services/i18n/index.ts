export { I18nService, useI18n, interpolate, LOCALE_CHANGED_EVENT, type Messages, type TranslateParams } from './i18n-service';
export { resolveUiLocale, isSupportedLocale, SUPPORTED_LOCALES, DEFAULT_LOCALE, LOCALE_NAMES, type Locale } from './locales';
