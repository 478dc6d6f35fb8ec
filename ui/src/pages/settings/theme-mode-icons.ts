// The icon of each light/dark choice (the Appearance heading shows the current one's).
import { Monitor, Moon, Sun } from 'lucide-vue-next';
import type { Component } from 'vue';
import type { ThemePreference } from '@/stores/theme';

export const themeModeIcons: Record<ThemePreference, Component> = { light: Sun, dark: Moon, auto: Monitor };
