import { createDecipheriv, createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootSettings } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';
import { TEST_SECRET } from '../../testing/host/string-crypto';
import { CommonUtils } from './common-utils';
import { I18nService, type Locale } from './i18n';
import { siteInfo } from './site-info';

describe('CommonUtils', () => {
  it.each([
    [0, '00:00'],
    [undefined, '00:00'],
    [null, '00:00'],
    [-5000, '00:00'],
    [999, '00:00'],
    [65_000, '01:05'],
    [3_599_999, '59:59'],
    [3_600_000, '01:00:00'],
    [360_000_000 + 61_000, '100:01:01'],
  ])('formatDuration(%s) is %s', (ms, text) => {
    expect(CommonUtils.formatDuration(ms)).toBe(text);
  });

  it.each([
    [0, undefined, '0 B'],
    [1023, undefined, '1023.00 B'],
    [1024, undefined, '1.00 KB'],
    [1_048_575, undefined, '1024.00 KB'],
    [470_286_336, undefined, '448.50 MB'],
    [937_617_178, undefined, '894.18 MB'],
    [182_278_688, undefined, '173.83 MB'],
    [5 * 1024 ** 4, 1, '5.0 TB'],
    [1536, 0, '2 KB'],
  ])('formatFileSize(%s, %s) is %s', (bytes, decimals, text) => {
    expect(CommonUtils.formatFileSize(bytes, decimals)).toBe(text);
  });

  it.each([
    [{ a: 1, b: 2 }, { b: null, c: 3 }, { a: 1, b: 2 }],
    [{ a: 1, b: 2 }, { a: 0, b: undefined }, { a: 0, b: 2 }],
    [{ a: 'x', b: [1] }, { a: '', b: [] }, { a: '', b: [] }],
    [{ a: 1 }, null, { a: 1 }],
  ])('mergeWithDefaults(%j, %j) is %j', (defaults, overrides, merged) => {
    const copy = structuredClone(defaults);
    expect(CommonUtils.mergeWithDefaults(defaults as Record<string, unknown>, overrides as never)).toEqual(merged);
    expect(defaults).toEqual(copy);
  });

  it('writes the time of day on a 24-hour clock with two-digit hours and minutes', () => {
    const evening = new Date(2026, 0, 2, 21, 5, 59);
    expect(CommonUtils.formatDateTime(evening)).toBe(`${evening.toLocaleDateString()} 21:05`);
    expect(CommonUtils.formatDateTime(evening.getTime())).toBe(`${evening.toLocaleDateString()} 21:05`);
    expect(CommonUtils.formatDateTime(new Date(2026, 0, 2, 7, 3).toISOString())).toMatch(/ 07:03$/);
    expect(CommonUtils.formatDate(evening)).toBe(evening.toLocaleDateString());
  });

  describe('copyToClipboard', () => {
    afterEach(() => vi.useRealTimers());

    it('copies, then resets after the timeout; an empty text calls nothing', async () => {
      vi.useFakeTimers();
      const writeText = vi.fn(async () => {});
      vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
      const calls: string[] = [];
      const callbacks = {
        copiedCallback: () => calls.push('copied'),
        failedCallback: () => calls.push('failed'),
        resetCallback: () => calls.push('reset'),
      };
      await CommonUtils.copyToClipboard('', callbacks);
      vi.runAllTimers();
      expect(calls).toEqual([]);
      expect(writeText).not.toHaveBeenCalled();

      await CommonUtils.copyToClipboard('hello', callbacks);
      expect(writeText).toHaveBeenCalledWith('hello');
      vi.advanceTimersByTime(299);
      expect(calls).toEqual(['copied']);
      vi.advanceTimersByTime(1);
      expect(calls).toEqual(['copied', 'reset']);

      writeText.mockRejectedValueOnce(new Error('denied'));
      vi.spyOn(console, 'error').mockImplementation(() => {});
      await CommonUtils.copyToClipboard('again', { ...callbacks, timeout: 10 });
      vi.advanceTimersByTime(10);
      expect(calls.slice(2)).toEqual(['failed', 'reset']);
      vi.unstubAllGlobals();
    });
  });

  describe('getUrl', () => {
    const site = siteInfo.website;
    afterEach(() => I18nService.setLocale('en', false));

    it.each<[Locale, string | undefined, Parameters<typeof CommonUtils.getUrl>[1], string]>([
      ['en', '/help', undefined, `${site}/help?utm_source=app`],
      ['ja', '/help', undefined, `${site}/ja/help?utm_source=app`],
      ['tw', '', undefined, `${site}/tw?utm_source=app`],
      ['en', undefined, undefined, `${site}?utm_source=app`],
      ['zh', '  ', { noUtm: true }, `${site}/zh`],
      ['en', `${site}/zh/help/keyboard?x=1#top`, undefined, `${site}/help/keyboard?utm_source=app`],
      ['ja', `${site}/en/help/`, undefined, `${site}/ja/help?utm_source=app`],
      ['ja', 'https://example.org/zh/help?a=b', undefined, 'https://example.org/zh/help?a=b'],
      ['en', '/help', { noUtm: true, utmMedium: 'about' }, `${site}/help`],
      ['en', '/help', { utmMedium: 'about page' }, `${site}/help?utm_source=app&utm_medium=about+page`],
      ['en', '/help', { utmSource: 'a&b', utmMedium: 'm' }, `${site}/help?utm_source=a%26b&utm_medium=m`],
      ['tw', '///privacy///', undefined, `${site}/tw/privacy?utm_source=app`],
      // Only one language segment is removed, and only a whole one.
      ['en', 'ja/zh/x', { noUtm: true }, `${site}/zh/x`],
      ['en', 'japan/x', { noUtm: true }, `${site}/japan/x`],
      ['ja', 'zh', { noUtm: true }, `${site}/ja/zh`],
    ])('in %s, %j %j gives %s', (locale, path, options, link) => {
      I18nService.setLocale(locale, false);
      expect(CommonUtils.getUrl(path, options)).toBe(link);
    });
  });

  describe('getHttpHeaders', () => {
    function decrypt(text: string, secret: string): string {
      const record = Buffer.from(text, 'base64');
      const decipher = createDecipheriv('aes-256-gcm', createHash('sha256').update(secret).digest(), record.subarray(0, 12));
      decipher.setAuthTag(record.subarray(record.length - 16));
      return Buffer.concat([decipher.update(record.subarray(12, record.length - 16)), decipher.final()]).toString('utf8');
    }

    async function headersFor(uiLocale: string | undefined) {
      const host = useFakeHost({
        appInfo: { fingerprint: 'fp-1', platform: 'macos', os_version: '14.5', os_locale: 'de-DE', os_timezone: 'Europe/Berlin', cpu_arch: 'x86_64', host_name: 'desk' },
      });
      const { config } = await bootSettings();
      config.ui_locale = uiLocale;
      const { CommonUtils: Utils } = await import('./common-utils');
      return { host, first: await Utils.getHttpHeaders(), second: await Utils.getHttpHeaders() };
    }

    it('carries the device description, encrypted with the built-in pass phrase, and the user agent', async () => {
      const { host, first, second } = await headersFor('ja');
      expect(Object.keys(first)).toEqual(['X-Request-Data', 'User-Agent']);
      expect(first['User-Agent']).toBe(navigator.userAgent);
      const timezone = Intl.DateTimeFormat().resolvedOptions().timeZone;
      expect(decrypt(first['X-Request-Data'], TEST_SECRET)).toBe(
        `{"fingerprint":"fp-1","platform":"macos","os_version":"14.5","os_locale":"de-DE","os_timezone":"Europe/Berlin","cpu_arch":"x86_64","hostname":"desk","timezone":${JSON.stringify(timezone)},"language":"ja"}`,
      );
      expect(second['X-Request-Data']).not.toBe(first['X-Request-Data']);
      expect(decrypt(second['X-Request-Data'], TEST_SECRET)).toBe(decrypt(first['X-Request-Data'], TEST_SECRET));
      expect(host.callsOf('plugin:misc|encrypt_string')[0].args).toMatchObject({ secret: null });
    });

    it('leaves the language out while the interface language is unset', async () => {
      const { first } = await headersFor(undefined);
      const data = JSON.parse(decrypt(first['X-Request-Data'], TEST_SECRET));
      expect(Object.keys(data)).toEqual(['fingerprint', 'platform', 'os_version', 'os_locale', 'os_timezone', 'cpu_arch', 'hostname', 'timezone']);
    });
  });
});
