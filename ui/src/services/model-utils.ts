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

export const modelCatalog: readonly ModelDescriptor[] = Object.freeze([
  {
    platform: 'windows',
    name: 'SenseVoice (High Accuracy)',
    filename: 'sense-voice-large.onnx',
    size: 937_617_178,
    intelligence: 6,
    realtime: 5,
    recommended: true,
    url: '',
    titleKey: 'models.senseVoiceLargeTitle',
    descriptionKey: 'models.senseVoiceLargeDescription',
  },
  {
    platform: 'windows',
    name: 'SenseVoice (Balanced)',
    filename: 'sense-voice-medium.onnx',
    size: 239_233_841,
    intelligence: 5.5,
    realtime: 5.5,
    recommended: false,
    url: '',
    titleKey: 'models.senseVoiceMediumTitle',
    descriptionKey: 'models.senseVoiceMediumDescription',
  },
  {
    platform: 'macos',
    name: 'SenseVoice (High Accuracy)',
    filename: 'sensevoice-large.onnx',
    size: 470_292_448,
    intelligence: 6,
    realtime: 5,
    recommended: true,
    url: '',
    titleKey: 'models.senseVoiceLargeTitle',
    descriptionKey: 'models.senseVoiceLargeDescription',
  },
  {
    platform: 'macos',
    name: 'SenseVoice (Balanced)',
    filename: 'sensevoice-medium.onnx',
    size: 291_985_952,
    intelligence: 5.5,
    realtime: 5.5,
    recommended: false,
    url: '',
    titleKey: 'models.senseVoiceMediumTitle',
    descriptionKey: 'models.senseVoiceMediumDescription',
  },
  {
    platform: 'macos',
    name: 'SenseVoice (Fastest)',
    filename: 'sensevoice-small.onnx',
    size: 182_278_688,
    intelligence: 5,
    realtime: 6,
    recommended: false,
    url: '',
    titleKey: 'models.senseVoiceSmallTitle',
    descriptionKey: 'models.senseVoiceSmallDescription',
  },
].map((row) => Object.freeze(row as ModelDescriptor)));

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
