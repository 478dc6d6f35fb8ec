// The settings page's tabs: label and icon of each, in tab order (the order of SETTINGS_TABS).
import { BookOpen, FileText, Mic, Settings, Sparkles } from 'lucide-vue-next';
import type { Component } from 'vue';
import type { SettingsTab } from '@/stores/ui';

export const tabInfo: Record<SettingsTab, { labelKey: string; icon: Component }> = {
  record: { labelKey: 'settings.tabs.record', icon: Mic },
  transcribe: { labelKey: 'settings.tabs.transcribe', icon: FileText },
  hotwords: { labelKey: 'settings.tabs.hotwords', icon: BookOpen },
  ai: { labelKey: 'settings.tabs.ai', icon: Sparkles },
  system: { labelKey: 'settings.tabs.system', icon: Settings },
};
