// Transcripts as SubRip subtitles, and the names shown for transcription languages.
import type { TranscriptionSegment } from '@/bindings/transcriber';
import { I18nService } from './i18n';
import { transcribeLanguageOptions } from './transcribe-languages';

/** A trailing run of punctuation and symbols, then trailing white space, as subtitles drop them. */
const TRAILING_MARKS = /[\p{P}\p{S}]+$/u;

const pad = (n: number, width: number) => String(n).padStart(width, '0');

/** Segments whose times may be missing: dictation segments are stored that way. */
type TimedText = Pick<TranscriptionSegment, 'text'> & { start_ms?: number | null; end_ms?: number | null };

export class TranscriptExporter {
  /** hh:mm:ss,mmm; hours take more digits from 100 hours on. */
  static msToSrtTime(ms: number): string {
    const hours = Math.floor(ms / 3_600_000);
    const minutes = Math.floor((ms % 3_600_000) / 60_000);
    const seconds = Math.floor((ms % 60_000) / 1000);
    return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)},${pad(ms % 1000, 3)}`;
  }

  /** The subtitle text of a segment: its trailing punctuation, then its trailing blanks, removed. */
  static cleanText(text: string): string {
    return text.replace(TRAILING_MARKS, '').trimEnd();
  }

  /** The time line of one block; a missing time reads as zero. */
  static timeLine(segment: TimedText): string {
    return `${TranscriptExporter.msToSrtTime(segment.start_ms ?? 0)} --> ${TranscriptExporter.msToSrtTime(segment.end_ms ?? 0)}`;
  }

  /** The SubRip text of the task's segments, in their order; empty without segments. */
  static toSrt(task: { segments?: TimedText[] | null }): string {
    const segments = task.segments ?? [];
    return segments
      .map((segment, i) => `${i + 1}\n${TranscriptExporter.timeLine(segment)}\n${TranscriptExporter.cleanText(segment.text)}`)
      .join('\n\n');
  }

  /** The localised name of a transcription language; an unknown value names "auto". */
  static languageCodeToName(code: string): string {
    const row = transcribeLanguageOptions.find((o) => o.value === code) ?? transcribeLanguageOptions[0];
    return I18nService.t(row.labelKey);
  }
}
