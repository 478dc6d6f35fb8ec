// The level meter's arithmetic: the session's amplitudes (peak magnitude × 100) to a level 0 ... 1,
// and the resting heights of the meter's bars.

export interface Amplitude {
  mic: number;
  speaker: number;
}

export type AmplitudeSource = 'combined' | 'mic' | 'speaker';

/** 0 below a peak of 0.015 of full scale, full from 0.25 on. */
export function levelOf(amplitude: Amplitude, source: AmplitudeSource): number {
  const mic = Math.max(0, amplitude.mic);
  const speaker = Math.max(0, amplitude.speaker);
  const m = source === 'mic' ? mic : source === 'speaker' ? speaker : Math.max(mic, speaker);
  return m < 1.5 ? 0 : Math.min(m / 25, 1);
}

/** Resting heights in percent for `barCount` bars (limited to 6 ... 12): tallest in the middle, 65 at the ends. */
export function baseHeights(barCount: number): number[] {
  const n = Math.min(12, Math.max(6, Math.round(barCount)));
  return Array.from({ length: n }, (_, i) => Math.max(50, 100 - Math.abs(i / (n - 1) - 0.5) * 2 * 35));
}
