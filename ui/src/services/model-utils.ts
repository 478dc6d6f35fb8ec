// The SenseVoice model files the interface knows, and the engine kind that runs each of them.

export type ModelPlatform = 'windows' | 'macos';

/** The engine kinds of the native side: sherpa-onnx, or our own engine over ggml. */
export type SttClientType = 'sense_voice_sherpa' | 'sense_voice_cpp';

export interface ModelDescriptor {
  platform: ModelPlatform;
  /** Title used when the localised one is empty. */
  name: string;
  /** File name under "models", also the download name. */
  filename: string;
  /** Exact size in bytes of a good file. */
  size: number;
  /** Accuracy rating. */
  intelligence: number;
  /** Speed rating. */
  realtime: number;
  recommended: boolean;
  /** Download address; empty for the default address. */
  url: string;
  titleKey: string;
  descriptionKey: string;
}

type Grade = 'Large' | 'Medium' | 'Small';

const TITLES: Record<Grade, string> = {
  Large: 'SenseVoice (High Accuracy)',
  Medium: 'SenseVoice (Balanced)',
  Small: 'SenseVoice (Fastest)',
};

const row = (platform: ModelPlatform, grade: Grade, filename: string, size: number, intelligence: number, realtime: number): ModelDescriptor =>
  Object.freeze({
    platform,
    name: TITLES[grade],
    filename,
    size,
    intelligence,
    realtime,
    recommended: grade === 'Large',
    url: '',
    titleKey: `models.senseVoice${grade}Title`,
    descriptionKey: `models.senseVoice${grade}Description`,
  });

export const modelCatalog: readonly ModelDescriptor[] = Object.freeze([
  row('windows', 'Large', 'sense-voice-large.onnx', 937_617_178, 6, 5),
  row('windows', 'Medium', 'sense-voice-medium.onnx', 239_233_841, 5.5, 5.5),
  row('macos', 'Large', 'sensevoice-large.onnx', 470_292_448, 6, 5),
  row('macos', 'Medium', 'sensevoice-medium.onnx', 291_985_952, 5.5, 5.5),
  row('macos', 'Small', 'sensevoice-small.onnx', 182_278_688, 5, 6),
]);

export function findCatalogModel(filename: string | null | undefined): ModelDescriptor | undefined {
  if (!filename) return undefined;
  return modelCatalog.find((m) => m.filename === filename);
}

export class ModelUtils {
  /** The engine kind for a catalogue file; undefined for an empty or unknown name. */
  static getModelClientType(filename: string | null | undefined): SttClientType | undefined {
    const row = findCatalogModel(filename);
    if (!row) return undefined;
    return row.platform === 'windows' ? 'sense_voice_sherpa' : 'sense_voice_cpp';
  }
}
