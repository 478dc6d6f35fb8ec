import { afterEach, describe, expect, it, vi } from 'vitest';
import { CONFIG_FILE, bootSettings, settle, writesTo, writtenJson } from '../../../../testing/vitest/fixtures';
import type { FakeHost } from '../../../../testing/host/fake-host';
import { useFakeHost } from '../../../../testing/vitest/page-host';

const STATUS = 'plugin:permissions|get_all_permissions_status';
const loaders = {
  record: () => import('./record-tab.vue'),
  transcribe: () => import('./transcribe-tab.vue'),
  system: () => import('./system-tab.vue'),
};

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = '';
});

/** The settings of a started window, its permission state, and the tab mounted into the page. */
async function mountTab(tab: keyof typeof loaders) {
  const booted = await bootSettings();
  const { getActivePinia } = await import('pinia');
  const { mount } = await import('@vue/test-utils');
  const { usePermissionStore } = await import('@/stores/permission');
  const permission = usePermissionStore();
  await permission.init();
  permission.stopPolling();
  const toastError = vi.spyOn((await import('vue-sonner')).toast, 'error');
  const component = (await loaders[tab]()).default;
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  unmount = () => wrapper.unmount();
  await settle();
  return { ...booted, wrapper, permission, toastError };
}

const switchOf = (key: string) => document.querySelector<HTMLButtonElement>(`[data-setting="${key}"] [data-testid="settings-switch"]`)!;
const grant = (host: FakeHost, microphone: boolean, systemAudio: boolean, accessibility: boolean) =>
  host.answer(STATUS, { microphone, systemAudio, accessibility });

describe('record tab', () => {
  it('losing a source permission switches the source off, disables it and shows the warning; a missing one at creation keeps the value', async () => {
    const host = useFakeHost();
    grant(host, true, false, true);
    const { config, permission } = await mountTab('record');
    config.record_system = true; // stored on, permission already missing
    await settle();
    expect(switchOf('record_mic').disabled).toBe(false);
    expect(switchOf('record_system').disabled).toBe(true);
    expect(config.record_system).toBe(true);
    expect(document.querySelector('[data-testid="system-audio-warning"]')).not.toBeNull();
    expect(document.querySelector('[data-testid="microphone-warning"]')).toBeNull();

    grant(host, false, false, true);
    await permission.checkAllPermissions();
    await settle();
    expect(config.record_mic).toBe(false);
    expect(config.record_system).toBe(true);
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ record_mic: false });
    expect(switchOf('record_mic').disabled).toBe(true);
    expect(document.querySelector('[data-testid="microphone-warning"]')).not.toBeNull();
  });

  it('switching sound effects on plays the start sound once; off plays nothing', async () => {
    const host = useFakeHost();
    grant(host, true, true, true);
    host.answer('plugin:misc|play_sound_effect', null);
    const { config } = await mountTab('record');
    expect(config.play_sound_effects).toBe(true);
    switchOf('play_sound_effects').click();
    await settle();
    expect(config.play_sound_effects).toBe(false);
    switchOf('play_sound_effects').click();
    await settle();
    expect(config.play_sound_effects).toBe(true);
    expect(host.callsOf('plugin:misc|play_sound_effect').map((c) => c.args)).toEqual([{ soundType: 'DictationStart' }]);
  });

  it('shows the accessibility warning, then after a grant the restart banner, whose failure is a toast', async () => {
    const host = useFakeHost();
    grant(host, true, true, false);
    const { permission, toastError } = await mountTab('record');
    expect(document.querySelector('[data-testid="accessibility-warning"]')).not.toBeNull();
    host.answer('plugin:permissions|request_accessibility_permission', null);
    document.querySelector<HTMLButtonElement>('[data-testid="accessibility-warning"] [data-testid="permission-request"]')!.click();
    await settle();
    expect(host.callsOf('plugin:permissions|request_accessibility_permission')).toHaveLength(1);

    grant(host, true, true, true);
    await permission.checkAllPermissions();
    await settle();
    expect(document.querySelector('[data-testid="accessibility-warning"]')).toBeNull();
    const restart = () => document.querySelector<HTMLButtonElement>('[data-testid="accessibility-granted"] [data-testid="permission-restart"]')!.click();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.fail('plugin:process|restart', 'cannot restart');
    restart();
    await settle();
    expect(host.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(toastError).toHaveBeenCalledWith('Restart failed, please restart manually', expect.anything());
  });
});

describe('system tab', () => {
  it('shows launch at login as the plugin reports it; a failing enable returns the switch after one call', async () => {
    const host = useFakeHost();
    host.answer('plugin:autostart|is_enabled', true);
    await mountTab('system');
    expect(switchOf('autostart').getAttribute('data-state')).toBe('checked');
    unmount!();

    host.answer('plugin:autostart|is_enabled', false);
    host.fail('plugin:autostart|enable', 'read-only home');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountTab('system');
    expect(switchOf('autostart').getAttribute('data-state')).toBe('unchecked');
    switchOf('autostart').click();
    await settle();
    expect(switchOf('autostart').getAttribute('data-state')).toBe('unchecked');
    expect(host.callsOf('plugin:autostart|enable')).toHaveLength(1);
    expect(host.callsOf('plugin:autostart|disable')).toHaveLength(0);
    expect(error).toHaveBeenCalledWith('Toggle autostart failed:', 'read-only home');
  });

  it('choosing 繁體中文 sets ui_locale "tw", switches the texts and the tray, and saves', async () => {
    const host = useFakeHost();
    host.answer('plugin:autostart|is_enabled', false);
    const { wrapper, config, I18nService } = await mountTab('system');
    const locale = wrapper.findAllComponents({ name: 'SelectRoot' })[0];
    expect(locale.props('modelValue')).toBe('en');
    locale.vm.$emit('update:modelValue', 'tw');
    await settle();
    expect(config.ui_locale).toBe('tw');
    expect(I18nService.getCurrentLocale()).toBe('tw');
    expect(host.callsOf('plugin:trayv2|set_locale').at(-1)!.args).toEqual({ locale: 'tw' });
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ ui_locale: 'tw' });
    expect(document.querySelector('[data-testid="settings-tab-system"]')!.textContent).toContain('介面語言');
  });

  it.each([
    { platform: 'macos', dock: true },
    { platform: 'windows', dock: false },
  ])('on $platform the Dock switch is shown: $dock', async ({ platform, dock }) => {
    const host = useFakeHost({ appInfo: { platform } });
    host.answer('plugin:autostart|is_enabled', false);
    await mountTab('system');
    expect(switchOf('show_in_dock') !== null).toBe(dock);
    if (!dock) return;
    switchOf('show_in_dock').click();
    await settle();
    expect(host.callsOf('plugin:windows|window_set_dock_visibility').at(-1)!.args).toEqual({ window: { type: 'main' }, visible: false });
    expect(writesTo(host, CONFIG_FILE)).toBe(1);
  });
});

describe('transcribe tab', () => {
  it('tests the model files when created, lists the offered rows and selects only a present model', async () => {
    const host = useFakeHost();
    host.fs.allocate('/home/tester/.local/share/zid.avedozidiri/models/sense-voice-medium.onnx', 239_233_841);
    const { config, toastError } = await mountTab('transcribe');
    const rows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="model-list-item"]')];
    expect(rows().map((r) => r.dataset.model)).toEqual(['sense-voice-large.onnx', 'sense-voice-medium.onnx']);
    rows()[0].click();
    expect(toastError).toHaveBeenCalledWith('Model not found, please download first: SenseVoice (High Accuracy)', expect.anything());
    rows()[1].querySelector<HTMLButtonElement>('[data-testid="model-use"]')!.click();
    await settle();
    expect(config.model_filename).toBe('sense-voice-medium.onnx');
    expect(rows()[1].dataset.selected).toBe('true');
  });
});
