import { mount } from '@vue/test-utils';
import { getActivePinia } from 'pinia';
import { describe, expect, it } from 'vitest';
import { bootSettings, CONFIG_FILE, settle, writesTo, writtenJson } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

describe('colour theme grid', () => {
  it('offers the eight themes in order, marks the chosen one, and saves a new choice only', async () => {
    const host = useFakeHost();
    const { config } = await bootSettings();
    const { default: Grid } = await import('./color-theme-grid.vue');
    const wrapper = mount(Grid, { global: { plugins: [getActivePinia()!] } });
    const options = () => wrapper.findAll('[data-testid="color-theme-option"]');
    const chosen = () => options().filter((o) => o.find('[data-testid="color-theme-check"]').exists()).map((o) => o.attributes('data-theme'));

    expect(options().map((o) => o.text())).toEqual(['Default', 'Amethyst Haze', 'Amber Minimal', 'Bubblegum', 'Claude', 'Claymorphism', 'Elegant Luxury', 'Nature']);
    expect(options()[7].findAll('span span').map((d) => d.attributes('style'))).toEqual(
      ['#2e7d32', '#e8f5e9', '#c8e6c9'].map((c) => `background-color: ${c};`),
    );
    expect(chosen()).toEqual(['default']);

    await options()[7].trigger('click');
    await settle();
    expect(config.color_theme).toBe('nature');
    expect(chosen()).toEqual(['nature']);
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ color_theme: 'nature' });

    const writes = writesTo(host, CONFIG_FILE);
    await options()[7].trigger('click');
    await settle();
    expect(writesTo(host, CONFIG_FILE)).toBe(writes);
    wrapper.unmount();
  });
});
