import { describe, expect, it } from 'vitest';
import { ModelUtils, modelCatalog } from './model-utils';

describe('model catalogue', () => {
  it('holds two Windows rows and three macOS rows, in order', () => {
    expect(modelCatalog.map((m) => `${m.platform}:${m.filename}:${m.size}`)).toEqual([
      'windows:sense-voice-large.onnx:937617178',
      'windows:sense-voice-medium.onnx:239233841',
      'macos:sensevoice-large.onnx:470292448',
      'macos:sensevoice-medium.onnx:291985952',
      'macos:sensevoice-small.onnx:182278688',
    ]);
    expect(modelCatalog.every((m) => m.url === '')).toBe(true);
  });

  it.each([
    ['', undefined],
    [null, undefined],
    ['whisper.bin', undefined],
    ['SENSEVOICE-SMALL.ONNX', undefined],
    ['sense-voice-large.onnx', 'sense_voice_sherpa'],
    ['sense-voice-medium.onnx', 'sense_voice_sherpa'],
    ['sensevoice-large.onnx', 'sense_voice_cpp'],
    ['sensevoice-small.onnx', 'sense_voice_cpp'],
  ])('getModelClientType(%s) is %s', (name, kind) => {
    expect(ModelUtils.getModelClientType(name)).toBe(kind);
  });
});
