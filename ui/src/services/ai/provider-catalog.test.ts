// The provider catalogue, the settings defaults and the built-in texts, against their exact values.
import { describe, expect, it } from 'vitest';
import { parseVocabulary } from './vocabulary';
import { aiProviderCatalog, defaultAiCorrection, defaultSystemPrompt, getActiveProviderConfig, getDefaultProviderConfig, getProviderDefinition } from './provider-catalog';
import en from '@/locales/en';
import ja from '@/locales/ja';
import tw from '@/locales/tw';
import zh from '@/locales/zh';

describe('provider catalogue', () => {
  it('lists the eleven providers in order with their models, key rule and documentation', () => {
    expect(aiProviderCatalog.map((p) => [p.type, p.labelKey, p.defaultModel, p.models.length, p.requiresApiKey, Boolean(p.docsUrl)])).toEqual([
      ['OpenAI', 'aiProviders.openai', 'gpt-5.1-chat-latest', 3, true, true],
      ['Anthropic', 'aiProviders.anthropic', 'claude-sonnet-4-5-20250929', 2, true, true],
      ['Google', 'aiProviders.google', 'gemini-2.5-flash', 3, true, true],
      ['OpenRouter', 'aiProviders.openrouter', 'openai/gpt-5.1-chat', 2, true, true],
      ['DeepSeek', 'aiProviders.deepseek', 'deepseek-chat', 1, true, true],
      ['Doubao', 'aiProviders.doubao', 'doubao-seed-1-6-flash', 2, true, true],
      ['Zhipu', 'aiProviders.zhipu', 'glm-4.6', 2, true, true],
      ['Qwen', 'aiProviders.qwen', 'qwen-plus', 3, true, true],
      ['Kimi', 'aiProviders.kimi', 'kimi-latest', 1, true, true],
      ['Ollama', 'aiProviders.ollama', 'qwen3:4b', 3, false, true],
      ['Custom', 'aiProviders.custom', '', 0, true, false],
    ]);
    // Paths of the API bases; the hosts are the vendors' own.
    expect(aiProviderCatalog.map((p) => (p.defaultEndpoint ? new URL(p.defaultEndpoint).pathname : ''))).toEqual([
      '/v1', '/', '/', '/api/v1', '/', '/api/v3', '/api/paas/v4', '/compatible-mode/v1', '/v1', '/v1', '',
    ]);
    expect(getProviderDefinition('Ollama').defaultEndpoint).toBe('http://localhost:11434/v1');
  });

  it('defaults: both switches off, OpenAI, one entry per row in order, the built-in prompt', () => {
    const settings = defaultAiCorrection();
    expect(settings).toMatchObject({ enabledForPushTalk: false, enabledForToggleTalk: false, provider: 'OpenAI', systemPrompt: defaultSystemPrompt });
    expect(settings.providers).toEqual(
      aiProviderCatalog.map((p) => ({ provider: p.type, model: p.defaultModel, apiKey: '', endpoint: p.defaultEndpoint, temperature: 0.1, maxTokens: 0, timeout: 60 })),
    );
  });

  it('falls back to OpenAI for unknown types; a default entry of an unknown type fails', () => {
    expect(getProviderDefinition('Nope').type).toBe('OpenAI');
    expect(() => getDefaultProviderConfig('Nope' as never)).toThrow('Unknown provider type: Nope');
    const settings = defaultAiCorrection();
    settings.provider = 'Kimi';
    expect(getActiveProviderConfig(settings)).toBe(settings.providers[8]);
    settings.providers = [];
    expect(getActiveProviderConfig(settings)).toEqual(getDefaultProviderConfig('OpenAI'));
  });
});

describe('built-in prompts', () => {
  const lines = (text: string) => text.split('\n');

  it('the default system prompt: 532 characters in 21 lines, ASCII quotes around the dictionary', () => {
    expect(defaultSystemPrompt).toHaveLength(532);
    expect(lines(defaultSystemPrompt)).toHaveLength(21);
    expect(defaultSystemPrompt.endsWith('\n')).toBe(false);
    expect(defaultSystemPrompt).toContain('"用户词典"');
    expect(lines(defaultSystemPrompt)[0]).toBe('你是一个语音转写文本纠正助手。');
    expect(lines(defaultSystemPrompt)[20]).toBe('2. 段落之间使用自然换行符分隔。');
  });

  it.each([
    { locale: 'en', table: en, length: 876, count: 19, headings: ['[Role]', '[Task]', '[Guidelines]', '[Constraints]', '[Output]'], dictionary: '[User Dictionary]' },
    { locale: 'zh', table: zh, length: 306, count: 16, headings: ['[角色]', '[任务]', '[执行规则]', '[严格限制]'], dictionary: '[用户词典]' },
    { locale: 'tw', table: tw, length: 312, count: 16, headings: ['[角色]', '[任務]', '[執行準則]', '[限制事項]'], dictionary: '[使用者字典]' },
    { locale: 'ja', table: ja, length: 387, count: 16, headings: ['[役割]', '[タスク]', '[ガイドライン]', '[制約事項]'], dictionary: '[ユーザー辞書]' },
  ])('the $locale sample: $length characters, $count lines, its sections', ({ table, length, count, headings, dictionary }) => {
    const sample = table.settings.ai.systemPromptSample;
    expect(sample).toHaveLength(length);
    expect(lines(sample)).toHaveLength(count);
    expect(sample.endsWith('\n')).toBe(false);
    expect(lines(sample).filter((l) => /^\[[^\]]+\]$/.test(l))).toEqual(headings);
    expect(sample).toContain(dictionary);
  });
});

describe('vocabulary parsing', () => {
  it.each([
    { name: 'punctuation deleted, trimmed, empty lines and repeats dropped', text: 'Wi-Fi 6E!\n\n  Anna Lee  \nAnna Lee', entries: ['WiFi 6E', 'Anna Lee'] },
    { name: 'a line of punctuation only disappears', text: '!!!\n...\nKubernetes', entries: ['Kubernetes'] },
    { name: 'inner runs of spaces stay; tabs and other spaces go', text: 'New  York\n\tTab\u00a0bed', entries: ['New  York', 'Tabbed'] },
    { name: 'any script and numeric characters stay; combining marks go', text: '用户词典\nⅫ²\nCafe\u0301\nМосква', entries: ['用户词典', 'Ⅻ²', 'Cafe', 'Москва'] },
    { name: 'comparison is case-sensitive', text: 'vue\nVue\nvue', entries: ['vue', 'Vue'] },
    { name: 'carriage returns and apostrophes are deleted', text: "O'Brien\r\nx", entries: ['OBrien', 'x'] },
    { name: 'nothing', text: '', entries: [] },
  ])('$name', ({ text, entries }) => {
    expect(parseVocabulary(text)).toEqual(entries);
  });
});
