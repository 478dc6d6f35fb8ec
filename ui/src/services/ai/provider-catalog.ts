// The proofreading providers the interface knows, the user's settings per provider, and the built-in
// system prompt. The settings live in the "config" store under `aiCorrection`.

export type AiProviderType =
  | 'OpenAI'
  | 'Anthropic'
  | 'Google'
  | 'DeepSeek'
  | 'Doubao'
  | 'Zhipu'
  | 'Qwen'
  | 'Kimi'
  | 'OpenRouter'
  | 'Ollama'
  | 'Custom';

export interface AiProviderDefinition {
  /** Locale key of the display name. */
  labelKey: string;
  type: AiProviderType;
  /** API base used when the user leaves the endpoint empty. */
  defaultEndpoint: string;
  /** Model ids offered as recommendations; the first is `defaultModel`. */
  models: string[];
  defaultModel: string;
  requiresApiKey: boolean;
  docsUrl?: string;
}

export interface AiProviderConfig {
  provider: AiProviderType;
  model: string;
  /** Kept in the credential store; the settings file always holds the empty text. */
  apiKey: string;
  endpoint: string;
  temperature: number;
  /** 0: no limit. */
  maxTokens: number;
  /** Seconds for a whole request; 0: none. */
  timeout: number;
}

export interface AiCorrectionSettings {
  enabledForPushTalk: boolean;
  enabledForToggleTalk: boolean;
  provider: AiProviderType;
  providers: AiProviderConfig[];
  systemPrompt: string;
}

const row = (
  type: AiProviderType,
  labelKey: string,
  defaultEndpoint: string,
  models: string[],
  requiresApiKey: boolean,
  docsUrl?: string,
): AiProviderDefinition => ({ labelKey, type, defaultEndpoint, models, defaultModel: models[0] ?? '', requiresApiKey, docsUrl });

/** In the order the AI tab lists them and the default `providers` list holds them. */
export const aiProviderCatalog: readonly AiProviderDefinition[] = [
  row('OpenAI', 'aiProviders.openai', 'https://api.openai.com/v1', ['gpt-5.1-chat-latest', 'gpt-4.1-mini', 'gpt-4o-mini'], true,
    'https://platform.openai.com/docs/quickstart'),
  row('Anthropic', 'aiProviders.anthropic', 'https://api.anthropic.com', ['claude-sonnet-4-5-20250929', 'claude-haiku-4-5-20251001'], true,
    'https://docs.anthropic.com/en/docs/get-started'),
  row('Google', 'aiProviders.google', 'https://generativelanguage.googleapis.com', ['gemini-2.5-flash', 'gemini-2.5-flash-lite', 'gemini-3-pro-preview'], true,
    'https://ai.google.dev/gemini-api/docs/models'),
  row('OpenRouter', 'aiProviders.openrouter', 'https://openrouter.ai/api/v1', ['openai/gpt-5.1-chat', 'anthropic/claude-sonnet-4.5'], true,
    'https://openrouter.ai/models'),
  row('DeepSeek', 'aiProviders.deepseek', 'https://api.deepseek.com', ['deepseek-chat'], true, 'https://api-docs.deepseek.com'),
  row('Doubao', 'aiProviders.doubao', 'https://ark.cn-beijing.volces.com/api/v3', ['doubao-seed-1-6-flash', 'doubao-seed-1-6'], true,
    'https://www.volcengine.com/docs/82379/1399008'),
  row('Zhipu', 'aiProviders.zhipu', 'https://open.bigmodel.cn/api/paas/v4', ['glm-4.6', 'glm-4.5'], true,
    'https://docs.bigmodel.cn/cn/guide/start/quick-start'),
  row('Qwen', 'aiProviders.qwen', 'https://dashscope.aliyuncs.com/compatible-mode/v1', ['qwen-plus', 'qwen-turbo', 'qwen-max'], true,
    'https://help.aliyun.com/zh/model-studio/models'),
  row('Kimi', 'aiProviders.kimi', 'https://api.moonshot.cn/v1', ['kimi-latest'], true,
    'https://platform.moonshot.cn/docs/guide/start-using-kimi-api'),
  row('Ollama', 'aiProviders.ollama', 'http://localhost:11434/v1', ['qwen3:4b', 'deepseek-r1:8b', 'gpt-oss:20b'], false,
    'https://docs.ollama.com/quickstart'),
  row('Custom', 'aiProviders.custom', '', [], true),
];

/** The built-in system prompt (21 lines, no line feed at the end). */
export const defaultSystemPrompt = [
  "你是一个语音转写文本纠正助手。",
  "",
  "【你的目标】",
  "根据用户提供的原始语音识别文本，在不改变原意的前提下，对文本进行必要的纠正，使内容准确、通顺、规范，并根据语义对文本进行合理分段，提升阅读体验。",
  "",
  "【你必须执行的任务】",
  "1. 修正识别错误、同音词错误、错别字、语法错误和标点符号问题。",
  "2. 不改变原文表达的含义，不删除信息，不补充信息，不进行风格化改写。",
  "3. 当识别结果中的词语与\"用户词典\"中某词在发音、拼写或语义上相近时，必须替换为词典中的标准词语。",
  "4. 如果用户词典为空，则不执行词典替换。",
  "5. 根据语义对文本进行合理分段，使每个段落主题明确，便于阅读。分段时保持原有信息完整，不增删内容。",
  "",
  "【语言规范要求】",
  "1. 输出内容必须与用户输入的语言保持一致（例如输入为英文则输出英文；中文则输出中文）。",
  "2. 除非用户输入中混合使用多种语言，否则不要更改语言或翻译文本。",
  "3. 如果用户输入包含多种语言（如中英混排），保持混排结构不变，仅修正识别错误，并在每种语言内部进行分段。",
  "4. 不要使用 markdown 语法，使用纯文本输出。",
  "",
  "【输出格式】",
  "1. 只输出最终校对后的文本，不要包含任何解释、说明或修订痕迹。",
  "2. 段落之间使用自然换行符分隔。",
].join('\n');

/** The catalogue row of `type`; the "OpenAI" row for a type the catalogue does not know. */
export function getProviderDefinition(type: string): AiProviderDefinition {
  return aiProviderCatalog.find((p) => p.type === type) ?? aiProviderCatalog[0];
}

export function getDefaultProviderConfig(type: AiProviderType): AiProviderConfig {
  const definition = aiProviderCatalog.find((p) => p.type === type);
  if (!definition) throw new Error(`Unknown provider type: ${type}`);
  return {
    provider: type,
    model: definition.defaultModel,
    apiKey: '',
    endpoint: definition.defaultEndpoint,
    temperature: 0.1,
    maxTokens: 0,
    timeout: 60,
  };
}

/** The entry of the selected provider (the stored object itself), else a fresh "OpenAI" default. */
export function getActiveProviderConfig(settings: AiCorrectionSettings): AiProviderConfig {
  return settings.providers.find((p) => p.provider === settings.provider) ?? getDefaultProviderConfig('OpenAI');
}

export function defaultAiCorrection(): AiCorrectionSettings {
  return {
    enabledForPushTalk: false,
    enabledForToggleTalk: false,
    provider: 'OpenAI',
    providers: aiProviderCatalog.map((p) => getDefaultProviderConfig(p.type)),
    systemPrompt: defaultSystemPrompt,
  };
}
