// Placeholder with the final signature until the proofreading service lands; replaced at its merge.
import type { AiCorrectionSettings } from './provider-catalog';

export interface CorrectTextCallbacks {
  onUpdate?: (delta: string, percent: number) => void;
  onComplete?: (text: string) => void;
  onError?: (error: Error) => void;
}

export class AiCorrectionService {
  static async correctText(_text: string, _settings: AiCorrectionSettings, _callbacks: CorrectTextCallbacks = {}): Promise<string> {
    throw new Error('Proofreading is not available');
  }
}
