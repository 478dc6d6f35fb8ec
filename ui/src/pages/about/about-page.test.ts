import { flushPromises, mount } from '@vue/test-utils';
import { getActivePinia } from 'pinia';
import { describe, expect, it, vi } from 'vitest';
import { bootSettings, settle } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

const UPDATE = { rid: 3, currentVersion: '1.0.0', version: '1.4.0', date: null, body: null, rawJson: {} };

async function openAbout() {
  await bootSettings();
  const { default: AboutPage } = await import('./about-page.vue');
  const { UpdateService } = await import('@/services/update-service');
  const { ToastService } = await import('@/services/toast-service');
  const custom = vi.spyOn(ToastService, 'custom').mockReturnValue('update-notice');
  vi.spyOn(ToastService, 'loading').mockReturnValue('loading');
  vi.spyOn(ToastService, 'success').mockReturnValue('success');
  const wrapper = mount(AboutPage, { global: { plugins: [getActivePinia()!] } });
  await settle();
  return { wrapper, UpdateService, custom };
}

describe('About page', () => {
  it('"Check for Updates" always asks again, reads "Checking..." while it runs, then offers the found update', async () => {
    const host = useFakeHost({ appInfo: { version: '1.0.0' } });
    host.answer('plugin:misc|encrypt_string', 'x');
    host.answer('plugin:updater|check', null);
    const { wrapper, UpdateService, custom } = await openAbout();
    expect(wrapper.get('[data-testid="about-version"]').text()).toBe('v1.0.0');

    await UpdateService.checkForUpdate(true); // the silent check found nothing
    let release!: () => void;
    host.on('plugin:updater|check', () => new Promise((resolve) => (release = () => resolve(UPDATE))));
    const button = wrapper.get('[data-testid="about-check-update"]');
    await button.trigger('click');
    await settle();
    expect(button.text()).toBe('Checking...');
    expect(button.attributes('disabled')).toBeDefined();
    expect(host.callsOf('plugin:updater|check')).toHaveLength(2);

    release();
    await settle();
    expect(wrapper.find('[data-testid="about-check-update"]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="about-new-version"]').text()).toBe('Version 1.4.0 is available');
    expect(custom).toHaveBeenCalledTimes(1);

    // "Update" shows the kept update; the server is not asked again.
    await wrapper.get('[data-testid="about-update"]').trigger('click');
    expect(custom).toHaveBeenCalledTimes(2);
    expect(host.callsOf('plugin:updater|check')).toHaveLength(2);
    wrapper.unmount();
  });

  it('opens the maker\'s pages in the interface language with the source query; the footer links the website', async () => {
    const host = useFakeHost({ appInfo: { os_locale: 'ja-JP' } });
    host.answer('plugin:opener|open_url', null);
    const { wrapper } = await openAbout();
    const { siteInfo } = await import('@/services/site-info');
    const links = wrapper.findAll('[data-testid="about-links"] button');
    expect(links.map((l) => l.text())).toEqual(['ヘルプ', '更新履歴', 'プライバシー', '利用規約', 'ライセンス']);
    for (const link of links) await link.trigger('click');
    await wrapper.get('[data-testid="about-footer"] button').trigger('click');
    await flushPromises();
    await settle();
    const site = siteInfo.website;
    expect(host.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual(
      ['help', 'changelog', 'privacy', 'terms', 'license-agreement', ''].map((p) => ({
        url: `${site}/ja${p ? `/${p}` : ''}?utm_source=app`,
      })),
    );
    expect(wrapper.get('[data-testid="about-footer"]').text()).toContain(`${new Date().getFullYear()}`);
    wrapper.unmount();
  });
});
