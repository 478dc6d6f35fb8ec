// Proofreading: one recognised text sent to the user's language-model provider, the corrected text
// streamed back piece by piece.
import type { AiCorrectionSettings } from './provider-catalog';

export interface CorrectionCallbacks {
  /** A new piece of the answer and the progress estimate, 0 to 99. */
  onUpdate?: (delta: string, percent: number) => void;
  /** The whole corrected text, once the stream has ended normally. */
  onComplete?: (text: string) => void;
  /** Once, with the failure the call then rejects with. */
  onError?: (error: Error) => void;
}

export class AiCorrectionService {
  /** Proofreads `text` with the selected provider; resolves to the whole corrected text. */
  static async correctText(text: string, settings: AiCorrectionSettings, callbacks: CorrectionCallbacks = {}): Promise<string> {
    void text;
    void settings;
    void callbacks;
    throw new Error('Proofreading is not available yet');
  }
}
