import { describe, expect, it } from 'vitest';
import { I18nService } from './i18n';
import { TranscriptExporter } from './transcript-exporter';

describe('TranscriptExporter.toSrt', () => {
  it('writes numbered blocks with cleaned text and no final line feed', () => {
    const srt = TranscriptExporter.toSrt({
      segments: [
        { start_ms: 0, end_ms: 1500, text: 'Hello, world.' },
        { start_ms: 1500, end_ms: 3_723_004, text: 'Second line!' },
      ],
    });
    expect(srt).toBe('1\n00:00:00,000 --> 00:00:01,500\nHello, world\n\n2\n00:00:01,500 --> 01:02:03,004\nSecond line');
  });

  it.each([
    ['only punctuation', '?!…', ''],
    ['a full stop before a blank stays', 'Done. ', 'Done.'],
    ['symbols and CJK punctuation at the end', '你好。😀', '你好'],
    ['inner punctuation, leading blanks and line breaks stay', '  a, b\nc;', '  a, b\nc'],
  ])('%s', (_name, text, cleaned) => {
    expect(TranscriptExporter.toSrt({ segments: [{ start_ms: 0, end_ms: 1, text }] })).toBe(`1\n00:00:00,000 --> 00:00:00,001\n${cleaned}`);
  });

  it('is empty without segments and keeps overlapping times as given', () => {
    expect(TranscriptExporter.toSrt({ segments: [] })).toBe('');
    expect(TranscriptExporter.toSrt({})).toBe('');
    const srt = TranscriptExporter.toSrt({ segments: [{ start_ms: 900, end_ms: 900, text: 'b' }, { start_ms: 100, end_ms: 2000, text: 'a' }] });
    expect(srt.split('\n\n').map((b) => b.split('\n')[1])).toEqual(['00:00:00,900 --> 00:00:00,900', '00:00:00,100 --> 00:00:02,000']);
  });
});

describe('TranscriptExporter.msToSrtTime', () => {
  it.each([
    [0, '00:00:00,000'],
    [999, '00:00:00,999'],
    [59_999, '00:00:59,999'],
    [3_723_004, '01:02:03,004'],
    [359_999_999, '99:59:59,999'],
    [360_000_000, '100:00:00,000'],
  ])('%i ms', (ms, text) => {
    expect(TranscriptExporter.msToSrtTime(ms)).toBe(text);
  });
});

describe('TranscriptExporter.languageCodeToName', () => {
  it('names every transcription language and falls back to automatic detection', async () => {
    await I18nService.init('en');
    expect(['auto', 'zh', 'en', 'yue', 'ja', 'ko', 'fr', ''].map(TranscriptExporter.languageCodeToName)).toEqual([
      'Auto Detect', 'Chinese Mandarin', 'English', 'Cantonese', 'Japanese', 'Korean', 'Auto Detect', 'Auto Detect',
    ]);
  });
});
