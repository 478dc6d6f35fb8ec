import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommonUtils } from './common-utils';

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
});
