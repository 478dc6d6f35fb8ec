// Formatting, clipboard and link helpers shared by every page.
import { writeText } from '@tauri-apps/plugin-clipboard-manager';
import { openUrl as openExternal } from '@tauri-apps/plugin-opener';
import { getActivePinia } from 'pinia';
import { encryptString } from '@/bindings/misc';
import { useAppInfoStore } from '@/stores/appinfo';
import { I18nService, SUPPORTED_LOCALES } from './i18n';
import { siteInfo } from './site-info';

export interface CopyCallbacks {
  copiedCallback?: () => void;
  failedCallback?: (error: unknown) => void;
  resetCallback?: () => void;
  /** Milliseconds until `resetCallback` (default 300). */
  timeout?: number;
}

export interface UrlOptions {
  noUtm?: boolean;
  utmSource?: string;
  utmMedium?: string;
}

const two = (n: number) => String(n).padStart(2, '0');

function toDate(value: Date | string | number): Date {
  return value instanceof Date ? value : new Date(value);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The interface-language setting of the settings store ("config"), read by the store's id: the store
 * saves through the file service, which sends these headers, so importing it here would close a loop.
 * Unset while the store has not been made.
 */
function interfaceLanguage(): string | undefined {
  const state = getActivePinia()?.state.value.config as { ui_locale?: string | null } | undefined;
  return state?.ui_locale ?? undefined;
}

export class CommonUtils {
  /** mm:ss, or hh:mm:ss from one hour on; whole seconds, never negative. */
  static formatDuration(milliseconds?: number | null): string {
    const total = Math.max(0, Math.floor((Number(milliseconds) || 0) / 1000));
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = total % 60;
    return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
  }

  /** The date in the web view's own locale, then the time as 24-hour hh:mm. */
  static formatDateTime(value: Date | string | number): string {
    const date = toDate(value);
    return `${date.toLocaleDateString()} ${two(date.getHours())}:${two(date.getMinutes())}`;
  }

  static formatDate(value: Date | string | number): string {
    return toDate(value).toLocaleDateString();
  }

  /** "0 B", else the value in the largest unit of 1024 not above it, with `decimals` places. */
  static formatFileSize(bytes: number, decimals = 2): string {
    if (!bytes) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    const i = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
    return `${(bytes / 1024 ** i).toFixed(decimals)} ${units[i]}`;
  }

  static async copyToClipboard(text: string, callbacks: CopyCallbacks = {}): Promise<void> {
    if (!text) return;
    const { copiedCallback, failedCallback, resetCallback, timeout = 300 } = callbacks;
    try {
      // The page's own clipboard where the web view offers it; the clipboard plugin otherwise.
      if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text);
      else await writeText(text);
      copiedCallback?.();
    } catch (error) {
      console.error('Copy to clipboard failed:', error);
      failedCallback?.(error);
    }
    if (resetCallback) setTimeout(resetCallback, timeout);
  }

  /** A copy of `defaults` where each key takes the override's value unless that is null or undefined. */
  static mergeWithDefaults<T extends Record<string, unknown>>(defaults: T, overrides?: Partial<T> | null): T {
    const out = { ...defaults };
    if (!isPlainObject(overrides)) return out;
    for (const key of Object.keys(defaults) as (keyof T)[]) {
      const value = overrides[key];
      if (value !== null && value !== undefined) out[key] = value as T[keyof T];
    }
    return out;
  }

  /** A link to a page of the maker's website, in the interface language, with a source query. */
  static getUrl(path?: string | null, options: UrlOptions = {}): string {
    const language = I18nService.getCurrentLocale();
    let p = (path ?? '').trim();
    let url: URL | null = null;
    try {
      url = p === '' ? null : new URL(p);
    } catch {
      url = null; // not a complete address: a path of the site
    }
    if (url) {
      if (url.hostname !== siteInfo.domain) return p;
      p = url.pathname;
    }
    p = p.replace(/^\/+|\/+$/g, '');
    if (p !== '') {
      const segment = SUPPORTED_LOCALES.find((l) => p.startsWith(`${l}/`));
      if (segment) p = p.slice(segment.length + 1);
    }
    const prefix = language === 'en' ? siteInfo.website : `${siteInfo.website}/${language}`;
    const link = p === '' ? prefix : `${prefix}/${p}`;
    if (options.noUtm) return link;
    const query = new URLSearchParams({ utm_source: options.utmSource ?? 'app' });
    if (options.utmMedium !== undefined) query.set('utm_medium', options.utmMedium);
    return `${link}?${query.toString()}`;
  }

  /** Opens a page of the maker's website in the system's browser; a refusal is only logged. */
  static async openUrl(path?: string | null): Promise<void> {
    try {
      await openExternal(CommonUtils.getUrl(path));
    } catch (error) {
      console.error('Open url failed:', error);
    }
  }

  /**
   * The headers of every request to the maker's servers: the device description encrypted with the
   * built-in pass phrase, and the web view's own user agent.
   */
  static async getHttpHeaders(): Promise<{ 'X-Request-Data': string; 'User-Agent': string }> {
    const info = useAppInfoStore();
    const language = interfaceLanguage();
    // Member order is the order the reading service expects.
    const data: Record<string, string> = {
      fingerprint: info.fingerprint,
      platform: info.platform,
      os_version: info.os_version,
      os_locale: info.os_locale,
      os_timezone: info.os_timezone,
      cpu_arch: info.cpu_arch,
      hostname: info.host_name,
      timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    };
    if (language) data.language = language;
    return { 'X-Request-Data': await encryptString(JSON.stringify(data), null), 'User-Agent': navigator.userAgent };
  }
}
