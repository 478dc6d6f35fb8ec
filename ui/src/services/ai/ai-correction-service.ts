// Proofreading: one recognised text sent to the user's language-model provider, the corrected text
// streamed back piece by piece. The requests leave through the framework's web-request plugin (the
// native HTTP client), never through the web view's own networking, and a failed request is never
// repeated: the user would pay for every retry.
import { createAnthropic } from '@ai-sdk/anthropic';
import { createGoogleGenerativeAI } from '@ai-sdk/google';
import { createOpenAI } from '@ai-sdk/openai';
import { createOpenAICompatible } from '@ai-sdk/openai-compatible';
import { fetch as nativeFetch } from '@tauri-apps/plugin-http';
import { APICallError, streamText, type LanguageModel } from 'ai';
import { useConfigStore } from '@/stores/config';
import { getActiveProviderConfig, getProviderDefinition, type AiCorrectionSettings, type AiProviderConfig } from './provider-catalog';

export interface CorrectionCallbacks {
  /** A new piece of the answer and the progress estimate, 0 to 99. */
  onUpdate?: (delta: string, percent: number) => void;
  /** The whole corrected text, once the stream has ended normally. */
  onComplete?: (text: string) => void;
  /** Once, with the failure the call then rejects with. */
  onError?: (error: Error) => void;
}

/** An answer whose status is outside 200 to 299. */
export class LlmApiError extends Error {
  constructor(
    readonly statusCode: number,
    readonly statusText: string,
  ) {
    super(`HTTP ${statusCode} (${statusText})`);
    this.name = 'LLM API Error';
  }
}

/** What a time-out or an abort ends a request with. */
export const REQUEST_CANCELLED = 'Request cancelled';

// The vendors' versioned API bases, used when the user keeps the catalogue's endpoint.
const ANTHROPIC_API = 'https://api.anthropic.com/v1';
const GOOGLE_API = 'https://generativelanguage.googleapis.com/v1beta';

const withoutTrailingSlash = (url: string) => (url.endsWith('/') ? url.slice(0, -1) : url);

const userAgent = () => (typeof navigator !== 'undefined' ? navigator.userAgent : '');

/**
 * The web-request plugin's own failure where the client library wrapped it (a body that broke off
 * arrives as "Failed to process successful response" with the plugin's text as its cause).
 */
function transportFailure(value: unknown): unknown {
  const inner = typeof value === 'object' && value !== null && 'error' in value ? (value as { error: unknown }).error : value;
  if (APICallError.isInstance(inner) && inner.statusCode !== undefined && inner.statusCode >= 200 && inner.statusCode < 300) {
    const cause = inner.cause;
    if (typeof cause === 'string' || cause instanceof Error) return cause;
  }
  return value;
}

export class AiCorrectionService {
  /** The user message around `text`: 51 UTF-16 code units longer than the text. */
  static buildProofreadPrompt(text: string): string {
    return ['Below is the transcribed speech text:', '', '```text', text, '```'].join('\n');
  }

  /** The system message: the prompt, then the user's vocabulary when there is one. */
  static buildSystemMessage(systemPrompt: string, keywords: readonly string[]): string {
    let message = systemPrompt ?? '';
    if (keywords.length > 0) message += `\n\n[User Dictionary]\n ${keywords.join(', ')}`;
    return message.trim();
  }

  static getBaseURL(config: AiProviderConfig): string {
    return config.endpoint || getProviderDefinition(config.provider).defaultEndpoint;
  }

  static createLanguageModel(config: AiProviderConfig): LanguageModel {
    const base = AiCorrectionService.getBaseURL(config);
    const fetch = AiCorrectionService.providerFetch;
    const catalogBase = getProviderDefinition(config.provider).defaultEndpoint;
    switch (config.provider) {
      case 'Anthropic': {
        const baseURL = withoutTrailingSlash(base === catalogBase ? ANTHROPIC_API : base);
        return createAnthropic({ baseURL, apiKey: config.apiKey, fetch })(config.model);
      }
      case 'Google': {
        const baseURL = withoutTrailingSlash(base === catalogBase ? GOOGLE_API : base);
        return createGoogleGenerativeAI({ baseURL, apiKey: config.apiKey, fetch })(config.model);
      }
      case 'OpenAI':
        return createOpenAI({ baseURL: withoutTrailingSlash(base), apiKey: config.apiKey, fetch }).chat(config.model);
      default: {
        const apiKey = config.provider === 'Ollama' && !config.apiKey ? 'ollama' : config.apiKey;
        return createOpenAICompatible({ name: config.provider.toLowerCase(), baseURL: withoutTrailingSlash(base), apiKey, fetch }).chatModel(
          config.model,
        );
      }
    }
  }

  /** The error a failure is reported with: the provider's own message where it gave one. */
  static parseStreamTextError(value: unknown): Error {
    let result: unknown = value;
    if (typeof result === 'object' && result !== null && 'error' in result) {
      result = (result as { error: unknown }).error;
      if (typeof result === 'object' && result !== null && 'message' in result) result = (result as { message: unknown }).message;
    }
    return result instanceof Error ? result : new Error(String(result));
  }

  /**
   * The client library's fetch: carried out by the native HTTP client. An answer outside 200 to 299
   * fails with its status, its body unread and released at once.
   */
  static async providerFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    // A signal of our own, so that an unread body can be released without touching the caller's.
    const local = new AbortController();
    const outer = init?.signal;
    const forward = () => local.abort(outer?.reason);
    if (outer?.aborted) forward();
    else outer?.addEventListener('abort', forward, { once: true });
    const response = await nativeFetch(input, { ...init, signal: local.signal });
    if (!response.ok) {
      local.abort();
      throw new LlmApiError(response.status, response.statusText);
    }
    return response;
  }

  /** Proofreads `text` with the selected provider; resolves to the whole corrected text. */
  static async correctText(text: string, settings: AiCorrectionSettings, callbacks: CorrectionCallbacks = {}): Promise<string> {
    const config = getActiveProviderConfig(settings);
    const definition = getProviderDefinition(settings.provider);
    const name = config.provider;
    if (config.provider !== 'Ollama' && !config.apiKey) throw new Error(`${name} API Key is required`);
    if (!config.model) {
      if (!definition.defaultModel) throw new Error(`${name} model is not set`);
      config.model = definition.defaultModel;
    }
    if (!config.endpoint) {
      if (!definition.defaultEndpoint) throw new Error(`${name} endpoint is not set`);
      config.endpoint = definition.defaultEndpoint;
    }

    const system = AiCorrectionService.buildSystemMessage(settings.systemPrompt, useConfigStore().keywords ?? []);
    const prompt = AiCorrectionService.buildProofreadPrompt(text);
    const headers: Record<string, string> = { 'user-agent': userAgent() };
    if (config.provider === 'Anthropic') headers['anthropic-dangerous-direct-browser-access'] = 'true';

    const abort = new AbortController();
    const timer = config.timeout > 0 ? setTimeout(() => abort.abort(), config.timeout * 1000) : undefined;
    let result = '';
    try {
      const stream = streamText({
        model: AiCorrectionService.createLanguageModel(config),
        messages: [
          { role: 'system', content: system },
          { role: 'user', content: prompt },
        ],
        temperature: config.temperature,
        maxOutputTokens: config.maxTokens > 0 ? config.maxTokens : undefined,
        headers,
        abortSignal: abort.signal,
        maxRetries: 0,
        // The OpenAI library would send reasoning models the system message as a "developer" one.
        providerOptions: { openai: { systemMessageMode: 'system' } },
        // Failures come back through the stream below; the library's own report would log them twice.
        onError: () => {},
      });
      for await (const part of stream.fullStream) {
        if (part.type === 'error') throw part;
        if (part.type === 'abort') throw new Error(REQUEST_CANCELLED);
        if (part.type !== 'text-delta' || part.text === '') continue;
        result += part.text;
        callbacks.onUpdate?.(part.text, Math.min(99, Math.floor((result.length / prompt.length) * 100 + 0.5)));
      }
      // A stream cut short by the timer may end quietly: it is still a failure, not a result.
      if (abort.signal.aborted) throw new Error(REQUEST_CANCELLED);
    } catch (raw) {
      const error = abort.signal.aborted ? new Error(REQUEST_CANCELLED) : AiCorrectionService.parseStreamTextError(transportFailure(raw));
      callbacks.onError?.(error);
      throw error;
    } finally {
      clearTimeout(timer);
    }
    callbacks.onComplete?.(result);
    return result;
  }
}
