// Which timed segments lie under a play position.

/** A segment as the text views read it; dictation segments may lack times. */
export interface TimedSegment {
  text: string;
  start_ms?: number | null;
  end_ms?: number | null;
}

/** Playing, both times known, and the position (seconds) inside [start, end). */
export function isSegmentActive(segment: TimedSegment, isPlaying: boolean, currentTime: number): boolean {
  if (!isPlaying || segment.start_ms == null || segment.end_ms == null) return false;
  const ms = currentTime * 1000;
  return ms >= segment.start_ms && ms < segment.end_ms;
}
