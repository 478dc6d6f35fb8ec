// Proofreading at the end of a real dictation: the program under a private X session and PulseAudio,
// push-to-talk with proofreading switched on for that mode, and a provider of the test's own on
// 127.0.0.1 reached through the program's web-request plugin. The corrected text is typed; when the
// provider fails, the text as recognised is typed instead.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultAiCorrection } from '../src/services/ai/provider-catalog';
import { FakeProvider } from '../testing/provider-server';
import { dictate, KEYS, readHistory, startDesk, until, type Desk, type Microphone, type Probe } from './desktop';
import type { Program } from './harness';

let desk: Desk | undefined;
let program: Program;
let probe: Probe;
let mic: Microphone;
let speech: Buffer;
const provider = new FakeProvider();

beforeAll(async () => {
  await provider.start();
  // Ollama needs no key, so nothing depends on a credential store in the private session.
  const aiCorrection = { ...defaultAiCorrection(), enabledForPushTalk: true, enabledForToggleTalk: false, provider: 'Ollama' as const };
  Object.assign(aiCorrection.providers.find((p) => p.provider === 'Ollama')!, { endpoint: `${provider.base}/v1`, timeout: 30 });
  desk = await startDesk('e2e-proofreading', { aiCorrection });
  ({ program, probe, mic, speech } = desk);
}, 240_000);

afterAll(async () => {
  try {
    await desk?.stop();
  } finally {
    await provider.stop();
  }
});

/** One push-to-talk dictation into the probe window; answers the text it typed. */
const pushToTalk = (name: string) =>
  dictate({ program, probe, mic, speech, name: `proofreading-${name}`, start: () => probe.press(KEYS.fn), stop: () => probe.release(KEYS.fn) });

describe('proofreading a push-to-talk dictation', () => {
  it('types the provider\'s corrected text and keeps it with the item', async () => {
    provider.script({ pieces: ['Hello, ', 'this is a ', 'proofread dictation.'] });
    const typed = await pushToTalk('corrected');
    expect(typed).toBe('Hello, this is a proofread dictation.');
    expect(provider.requests).toHaveLength(1);
    const request = provider.requests[0];
    expect(request.url).toBe('/v1/chat/completions');
    expect(request.headers.authorization).toBe('Bearer ollama');
    await until(() => readHistory(program.dirs).length === 1, 10_000, 'the history');
    const [item] = readHistory(program.dirs) as unknown as { result: string; aiContent: string }[];
    expect(item.result).toMatch(/^hello/i);
    expect(item.aiContent).toBe('Hello, this is a proofread dictation.');
    const user = request.body.messages.at(-1).content;
    expect(user).toBe(`Below is the transcribed speech text:\n\n\`\`\`text\n${item.result}\n\`\`\``);
    expect(program.consoleErrors()).toEqual([]);
  });

  it('types the text as recognised when the provider fails part-way, and stores no proofread text', async () => {
    provider.script({ pieces: ['Partial '], streamError: 'model overloaded' });
    const typed = await pushToTalk('failed');
    expect(provider.requests).toHaveLength(2);
    await until(() => readHistory(program.dirs).length === 2, 10_000, 'the history');
    const [item] = readHistory(program.dirs) as unknown as { result: string; aiContent: string }[];
    expect(typed).toMatch(/^hello/i);
    expect(typed).toBe(item.result);
    expect(item.aiContent).toBe('');
  });
});
