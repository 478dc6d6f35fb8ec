import { mount } from '@vue/test-utils';
import { getActivePinia } from 'pinia';
import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { bootSettings } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

afterEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove('light', 'dark');
});

describe('light/dark choice', () => {
  it('highlights the stored choice and applies and keeps a new one', async () => {
    useFakeHost();
    await bootSettings();
    const { useThemeStore } = await import('@/stores/theme');
    await useThemeStore().init();
    const { default: Picker } = await import('./theme-mode-picker.vue');
    const wrapper = mount(Picker, { global: { plugins: [getActivePinia()!] } });
    const options = () => wrapper.findAll('[data-testid="theme-mode-option"]');
    const pressed = () => options().filter((o) => o.attributes('aria-pressed') === 'true').map((o) => o.attributes('data-mode'));

    expect(options().map((o) => o.text())).toEqual(['Light', 'Dark', 'System']);
    expect(pressed()).toEqual(['auto']);
    await options()[1].trigger('click');
    await nextTick();
    expect(pressed()).toEqual(['dark']);
    expect(localStorage.getItem('theme-preference')).toBe('dark');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    wrapper.unmount();
  });
});
