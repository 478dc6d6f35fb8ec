// Proofreading requests from the real program's web view: the interface's own correction service,
// loaded in the main window, talks through the program's http plugin (libcurl) to a provider server
// of the test's own on 127.0.0.1, which the shipped web-request scopes admit on any port.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeProvider } from '../testing/provider-server';
import { correctInPage, settingsFor, startWithProvider, type Outcome } from './correction';
import type { Program } from './harness';

let provider: FakeProvider;
let program: Program;
let stop: (() => Promise<void>) | undefined;

async function correct(type: string, entry: Record<string, unknown>): Promise<Outcome> {
  const [outcome] = await correctInPage(program, settingsFor(type, entry), 'helo wrld');
  return outcome;
}

beforeAll(async () => {
  ({ provider, program, stop } = await startWithProvider());
});

afterAll(async () => {
  await stop?.();
});

describe('proofreading requests in the real program', () => {
  it.each([
    { type: 'OpenAI', endpoint: '/v1', path: '/v1/chat/completions', auth: ['authorization', 'Bearer sk-e2e'] },
    { type: 'Anthropic', endpoint: '/v1', path: '/v1/messages', auth: ['x-api-key', 'sk-e2e'] },
    { type: 'Google', endpoint: '/v1beta', path: '/v1beta/models/m:streamGenerateContent?alt=sse', auth: ['x-goog-api-key', 'sk-e2e'] },
    { type: 'Ollama', endpoint: '/v1', key: '', path: '/v1/chat/completions', auth: ['authorization', 'Bearer ollama'] },
    { type: 'Custom', endpoint: '/custom/v1/', path: '/custom/v1/chat/completions', auth: ['authorization', 'Bearer sk-e2e'] },
  ])('$type: one request to $path, streamed back piece by piece', async ({ type, endpoint, path, auth, ...rest }) => {
    provider.reset();
    const entry = { endpoint: provider.base + endpoint, ...('key' in rest ? { apiKey: rest.key } : {}) };
    const outcome = await correct(type, entry);
    expect(outcome).toMatchObject({ ok: true, text: 'Hello, world.', completed: 1, errors: [] });
    expect(outcome.pieces.map(([piece]) => piece)).toEqual(['Hello, ', 'world.']);
    expect(provider.requests).toHaveLength(1);
    const [request] = provider.requests;
    expect(request.url).toBe(path);
    expect(request.headers[auth[0]]).toBe(auth[1]);
    // The web view's own user agent, with the client library's product tokens after it.
    expect(String(request.headers['user-agent'])).toMatch(/WebKit/);
    expect(JSON.stringify(request.body)).toContain('helo wrld');
    if (type === 'Anthropic') {
      expect(request.headers['anthropic-version']).toBe('2023-06-01');
      expect(request.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
      expect(request.body.max_tokens).toBeGreaterThan(0);
    }
  });

  it.each([
    { name: 'a 401 answer', reply: { status: 401 }, message: 'HTTP 401 (Unauthorized)' },
    { name: 'an error inside the stream', reply: { pieces: ['Hel'], streamError: 'model overloaded' }, message: 'model overloaded' },
    { name: 'a body cut short', reply: { pieces: ['Hel'], cut: true }, message: /^request or response body error for url \(http:\/\/127\.0\.0\.1:\d+\/v1\/chat\/completions\)$/ },
    { name: 'a 0.2 s time-out', reply: { hang: true }, message: 'Request cancelled', timeout: 0.2 },
  ])('$name fails the call once, with no result', async ({ reply, message, ...rest }) => {
    provider.reset();
    provider.script(reply);
    const outcome = await correct('OpenAI', { endpoint: `${provider.base}/v1`, timeout: 'timeout' in rest ? rest.timeout : 60 });
    expect(outcome.ok).toBe(false);
    expect(outcome.text).toMatch(message);
    expect(outcome.errors).toHaveLength(1);
    expect(outcome.completed).toBe(0);
    expect(provider.requests).toHaveLength(1);
  });

  it('a plain-web address off the loopback host is refused before any connection', async () => {
    const outcome = await correct('Custom', { endpoint: 'http://192.168.1.5:11434/v1' });
    expect(outcome.text).toBe('url not allowed on the configured scope: http://192.168.1.5:11434/v1/chat/completions');
    expect(program.consoleErrors()).toEqual([]);
  });
});
