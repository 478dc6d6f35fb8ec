// The languages a file can be transcribed in, each with the key of its localised name.

export const transcribeLanguageOptions = [
  { value: 'auto', labelKey: 'transcribeLanguages.auto' },
  { value: 'zh', labelKey: 'transcribeLanguages.zh' },
  { value: 'en', labelKey: 'transcribeLanguages.en' },
  { value: 'yue', labelKey: 'transcribeLanguages.yue' },
  { value: 'ja', labelKey: 'transcribeLanguages.ja' },
  { value: 'ko', labelKey: 'transcribeLanguages.ko' },
] as const;

export type TranscribeLanguage = (typeof transcribeLanguageOptions)[number]['value'];
