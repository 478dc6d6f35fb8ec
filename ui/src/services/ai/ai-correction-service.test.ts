// Proofreading requests through the fake host's web-request plugin to a provider server of the
// tests' own on 127.0.0.1: what each provider kind is sent, how the answer streams back, and how
// every kind of failure ends a call.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../../testing/host/fake-host';
import { FakeProvider } from '../../../testing/provider-server';
import { freshWindow } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';
import type { AiCorrectionSettings, AiProviderConfig, AiProviderType } from './provider-catalog';

const provider = new FakeProvider();
let host: FakeHost;
let service: typeof import('./ai-correction-service');
let catalog: typeof import('./provider-catalog');
let config: ReturnType<(typeof import('@/stores/config'))['useConfigStore']>;

beforeAll(async () => {
  await provider.start();
});
afterAll(async () => {
  await provider.stop();
});
beforeEach(async () => {
  provider.reset();
  host = useFakeHost();
  await freshWindow();
  service = await import('./ai-correction-service');
  catalog = await import('./provider-catalog');
  config = (await import('@/stores/config')).useConfigStore();
  // The first import compiles the language-model client: slow on a loaded machine.
}, 60_000);

/** Settings with `type` selected and its entry changed by `entry`. */
function settingsFor(type: AiProviderType, entry: Partial<AiProviderConfig> = {}): AiCorrectionSettings {
  const settings = catalog.defaultAiCorrection();
  settings.provider = type;
  Object.assign(settings.providers.find((p) => p.provider === type)!, { apiKey: 'sk-test', ...entry });
  settings.systemPrompt = 'Fix it.';
  return settings;
}

function callbacks() {
  return { onUpdate: vi.fn(), onComplete: vi.fn(), onError: vi.fn() };
}

describe('requests per provider kind', () => {
  it.each([
    // gpt-4.1-mini takes a temperature; the library leaves it out for reasoning models.
    { type: 'OpenAI', path: '/v1/chat/completions', model: 'gpt-4.1-mini', auth: ['authorization', 'Bearer sk-test'] },
    { type: 'DeepSeek', path: '/v1/chat/completions', auth: ['authorization', 'Bearer sk-test'] },
    { type: 'Custom', path: '/custom/v1/chat/completions', endpoint: '/custom/v1/', model: 'my-model', auth: ['authorization', 'Bearer sk-test'] },
    { type: 'Ollama', path: '/v1/chat/completions', key: '', auth: ['authorization', 'Bearer ollama'] },
    { type: 'Anthropic', path: '/v1/messages', auth: ['x-api-key', 'sk-test'] },
    { type: 'Google', path: '/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse', endpoint: '/v1beta', auth: ['x-goog-api-key', 'sk-test'] },
  ] as const)('$type: one streamed request to $path', async ({ type, path, auth, ...rest }) => {
    const endpoint = provider.base + ('endpoint' in rest ? rest.endpoint : '/v1');
    const settings = settingsFor(type, { endpoint, temperature: 0, apiKey: ('key' in rest ? rest.key : undefined) ?? 'sk-test' });
    if ('model' in rest) settings.providers.find((p) => p.provider === type)!.model = rest.model ?? '';
    const cb = callbacks();
    await expect(service.AiCorrectionService.correctText('helo wrld', settings, cb)).resolves.toBe('Hello, world.');
    expect(cb.onComplete).toHaveBeenCalledExactlyOnceWith('Hello, world.');
    expect(cb.onUpdate.mock.calls.map((c) => c[0])).toEqual(['Hello, ', 'world.']);
    expect(cb.onError).not.toHaveBeenCalled();

    expect(provider.requests).toHaveLength(1);
    const [request] = provider.requests;
    expect(request.url).toBe(path);
    expect(request.headers[auth[0]]).toBe(auth[1]);
    expect(String(request.headers['user-agent'])).toContain(navigator.userAgent);
    const sent = JSON.stringify(request.body);
    expect(sent).toContain('helo wrld');
    expect(sent).toContain('Fix it.');
    if (type === 'Anthropic') {
      expect(request.headers['anthropic-version']).toBe('2023-06-01');
      expect(request.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
      // The Messages interface requires a limit: one is sent although maxTokens is 0.
      expect(request.body.max_tokens).toBeGreaterThan(0);
      expect(request.body.temperature).toBe(0);
      expect(request.body.stream).toBe(true);
    } else if (type === 'Google') {
      expect(request.body.generationConfig.temperature).toBe(0);
    } else {
      expect(request.body).toMatchObject({ model: settings.providers.find((p) => p.provider === type)!.model, stream: true, temperature: 0 });
      expect(request.body.messages.map((m: { role: string }) => m.role)).toEqual(['system', 'user']);
      expect(request.body.max_tokens ?? request.body.max_completion_tokens).toBeUndefined();
    }
    await vi.waitFor(() => expect(host.openWebRequests()).toBe(0));
    expect(host.commands().filter((c) => c === 'plugin:http|fetch')).toHaveLength(1);
  });

  it('sends a positive maxTokens as the limit and the messages in their fixed layout', async () => {
    config.keywords = ['Alice', 'Bob Smith'];
    const settings = settingsFor('OpenAI', { endpoint: `${provider.base}/v1`, maxTokens: 300 });
    await service.AiCorrectionService.correctText('a\nb', settings);
    const body = provider.requests[0].body;
    expect(body.max_tokens ?? body.max_completion_tokens).toBe(300);
    expect(body.messages).toEqual([
      { role: 'system', content: 'Fix it.\n\n[User Dictionary]\n Alice, Bob Smith' },
      { role: 'user', content: 'Below is the transcribed speech text:\n\n```text\na\nb\n```' },
    ]);
  });

  it('fills an empty model and endpoint of the entry with the catalogue values', async () => {
    const settings = settingsFor('Ollama', { model: '', endpoint: '' });
    provider.answerAlways({ pieces: ['x'] });
    // The catalogue's Ollama endpoint is on localhost:11434, where nothing listens here.
    await expect(service.AiCorrectionService.correctText('t', settings)).rejects.toThrow(/for url \(http:\/\/localhost:11434\/v1\/chat\/completions\)/);
    const entry = settings.providers.find((p) => p.provider === 'Ollama')!;
    expect(entry).toMatchObject({ model: 'qwen3:4b', endpoint: 'http://localhost:11434/v1' });
  });
});

describe('system and user messages', () => {
  it.each([
    { prompt: '  Fix it.\n', keywords: [], expected: 'Fix it.' },
    { prompt: 'Fix it.', keywords: ['Alice', 'Bob Smith'], expected: 'Fix it.\n\n[User Dictionary]\n Alice, Bob Smith' },
    { prompt: '', keywords: ['Alice'], expected: '[User Dictionary]\n Alice' },
    { prompt: '', keywords: [], expected: '' },
  ])('prompt $prompt with $keywords', ({ prompt, keywords, expected }) => {
    expect(service.AiCorrectionService.buildSystemMessage(prompt, keywords)).toBe(expected);
  });

  it('wraps the text unchanged, 51 code units longer', () => {
    const text = 'x'.repeat(49);
    expect(service.AiCorrectionService.buildProofreadPrompt(text)).toHaveLength(100);
  });
});

describe('progress', () => {
  it('is the answer length against the user message, halves up, never 100 while streaming', async () => {
    // 49 characters of input: a user message of 100.
    provider.answerAlways({ pieces: ['a'.repeat(49), 'b'.repeat(1), 'c'.repeat(49) + 'd', 'e'.repeat(10)] });
    const cb = callbacks();
    const settings = settingsFor('OpenAI', { endpoint: `${provider.base}/v1` });
    await service.AiCorrectionService.correctText('x'.repeat(49), settings, cb);
    expect(cb.onUpdate.mock.calls.map((c) => c[1])).toEqual([49, 50, 99, 99]);
  });

  it('rounds halves up', async () => {
    // A user message of 52 code units: one of answer is 1.92 %, 13 are exactly 25 %.
    provider.answerAlways({ pieces: ['a', 'b'.repeat(12)] });
    const cb = callbacks();
    await service.AiCorrectionService.correctText('y', settingsFor('OpenAI', { endpoint: `${provider.base}/v1` }), cb);
    expect(cb.onUpdate.mock.calls.map((c) => c[1])).toEqual([2, 25]);
  });
});

describe('failures', () => {
  it.each([
    { name: 'a 401 answer', reply: { status: 401 }, message: 'HTTP 401 (Unauthorized)', pieces: 0 },
    { name: 'an error inside the stream', reply: { pieces: ['Hel'], streamError: 'model overloaded' }, message: 'model overloaded', pieces: 1 },
    { name: 'a body cut short', reply: { pieces: ['Hel'], cut: true }, message: /^request or response body error for url \(http:\/\/127\.0\.0\.1:\d+\/v1\/chat\/completions\)$/, pieces: 1 },
    // A loaded machine may let the time-out pass before the request or its first piece arrives.
    { name: 'no answer within the time-out', reply: { hang: true }, message: 'Request cancelled', pieces: 0, timeout: 0.2 },
    { name: 'a time-out while streaming', reply: { pieces: ['Hel'], stall: true }, message: 'Request cancelled', pieces: 1, timeout: 0.5 },
  ])('$name: onError once, no result, one request', async ({ reply, message, pieces, ...rest }) => {
    provider.script(reply);
    const cb = callbacks();
    const timed = 'timeout' in rest;
    const settings = settingsFor('OpenAI', { endpoint: `${provider.base}/v1`, timeout: timed ? rest.timeout : 60 });
    const call = service.AiCorrectionService.correctText('helo', settings, cb);
    await expect(call).rejects.toThrow(message);
    expect(cb.onError).toHaveBeenCalledOnce();
    expect(cb.onError.mock.calls[0][0].message).toMatch(message);
    expect(cb.onComplete).not.toHaveBeenCalled();
    expect(cb.onUpdate.mock.calls.length).toBeLessThanOrEqual(pieces);
    if (!timed) expect(cb.onUpdate).toHaveBeenCalledTimes(pieces);
    expect(provider.requests.length).toBeLessThanOrEqual(1);
    if (!timed) expect(provider.requests).toHaveLength(1);
    expect(host.commands().filter((c) => c === 'plugin:http|fetch')).toHaveLength(1);
    // The native side holds nothing of a failed request.
    await vi.waitFor(() => expect(host.openWebRequests()).toBe(0), { timeout: 5_000 });
  });

  it('an Anthropic error event carries the provider message', async () => {
    provider.script({ pieces: ['Hi'], streamError: 'Overloaded' });
    const cb = callbacks();
    await expect(service.AiCorrectionService.correctText('x', settingsFor('Anthropic', { endpoint: `${provider.base}/v1` }), cb)).rejects.toThrow('Overloaded');
    expect(cb.onError).toHaveBeenCalledOnce();
  });

  it.each([
    { name: 'OpenAI without a key', settings: () => settingsFor('OpenAI', { apiKey: '' }), message: 'OpenAI API Key is required' },
    { name: 'Custom without a model', settings: () => settingsFor('Custom', { model: '', endpoint: 'https://x.test/v1' }), message: 'Custom model is not set' },
    { name: 'Custom without an endpoint', settings: () => settingsFor('Custom', { model: 'm', endpoint: '' }), message: 'Custom endpoint is not set' },
    {
      name: 'a selected provider without an entry (the default OpenAI one, keyless)',
      settings: () => ({ ...settingsFor('Kimi'), providers: [] }),
      message: 'OpenAI API Key is required',
    },
  ])('$name: fails before any request, no callback', async ({ settings, message }) => {
    const cb = callbacks();
    await expect(service.AiCorrectionService.correctText('x', settings(), cb)).rejects.toThrow(message);
    expect(Object.values(cb).every((f) => f.mock.calls.length === 0)).toBe(true);
    expect(host.commands().filter((c) => c.startsWith('plugin:http'))).toEqual([]);
  });

  it('a plain-web endpoint off the loopback host fails through onError without a connection', async () => {
    const cb = callbacks();
    const call = service.AiCorrectionService.correctText('x', settingsFor('Custom', { model: 'm', endpoint: 'http://192.168.1.5:11434/v1' }), cb);
    await expect(call).rejects.toThrow('url not allowed on the configured scope: http://192.168.1.5:11434/v1/chat/completions');
    expect(cb.onError).toHaveBeenCalledOnce();
    expect(host.callsOf('plugin:http|fetch_send')).toEqual([]);
  });

  it('normalises what the client library reports', () => {
    const parse = service.AiCorrectionService.parseStreamTextError;
    const own = new Error('own');
    expect(parse(own)).toBe(own);
    expect(parse({ error: own }).message).toBe('own');
    expect(parse({ error: { message: 'inner' } }).message).toBe('inner');
    expect(parse('Request cancelled').message).toBe('Request cancelled');
  });
});
