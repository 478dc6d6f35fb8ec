import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootSettings, CONFIG_FILE, settle, writtenJson } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

const KEY_EVENT = 'plugin:keyhook:key-event-payload';
let wrapper: VueWrapper | null = null;

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

/** A card in a fresh main window whose hotkey engine runs, push-to-talk Fn and hands-free Right Cmd. */
async function mountCard(props: Record<string, unknown> = {}) {
  const host = useFakeHost();
  host.answer('plugin:keyhook|start_listen', null);
  const { config } = await bootSettings();
  const { getActivePinia } = await import('pinia');
  const { ShortcutService } = await import('@/services/shortcut-service');
  const { RecordingService } = await import('@/services/recording-service');
  const { ToastService } = await import('@/services/toast-service');
  const { usePermissionStore } = await import('@/stores/permission');
  usePermissionStore().accessibility = true;
  await ShortcutService.init();
  const start = vi.spyOn(RecordingService, 'startRecording').mockResolvedValue();
  const stop = vi.spyOn(RecordingService, 'stopRecording').mockResolvedValue();
  const toast = vi.spyOn(ToastService, 'error');
  const Card = (await import('./vy-shortcut-card.vue')).default;
  wrapper = mount(Card, {
    props: { shortcutType: 'push-to-talk', isMac: true, showDelete: true, compact: true, ...props },
    global: { plugins: [getActivePinia()!] },
    attachTo: document.body,
  });
  const find = (id: string) => wrapper!.find(`[data-testid="${id}"]`);
  const key = async (type: 'keydown' | 'keyup', code: string) => {
    await find('shortcut-input').trigger(type, { code });
  };
  const hook = async (eventType: string, rawCode: number) => {
    await host.emit(KEY_EVENT, { keycode: rawCode === 63 ? 'Fn' : 'Other', rawCode, eventType });
    await settle();
  };
  const edit = async () => {
    await find('shortcut-edit').trigger('click');
    await settle();
  };
  return { host, config, ShortcutService, start, stop, toast, find, key, hook, edit };
}

describe('vy-shortcut-card', () => {
  it('records a combination from the web view, shows it and saves it', async () => {
    const c = await mountCard();
    expect(c.find('shortcut-keys').text()).toBe('Fn');
    await c.edit();
    expect(c.ShortcutService.isPaused).toBe(true);
    expect(document.activeElement).toBe(c.find('shortcut-input').element);
    expect(c.find('shortcut-input').attributes('placeholder')).toBe('Press shortcut...');
    await c.key('keydown', 'MetaLeft');
    await c.key('keydown', 'Space');
    await c.key('keyup', 'Space');
    await c.key('keyup', 'MetaLeft');
    expect((c.find('shortcut-input').element as HTMLInputElement).value).toBe('Left Cmd + Space');
    await c.find('shortcut-save').trigger('click');
    await settle();
    expect(c.find('shortcut-input').exists()).toBe(false);
    expect(c.ShortcutService.isPaused).toBe(false);
    expect(c.ShortcutService.getShortcuts().pressTalk).toEqual(['LeftCmd', 'Space']);
    expect(writtenJson(c.host, CONFIG_FILE)).toMatchObject({ shortcuts: { pushTalk: { keys: ['LeftCmd', 'Space'], block: true } } });
    expect(c.find('shortcut-keys').findAll('kbd').map((k) => k.text())).toEqual(['Left Cmd', 'Space']);
  });

  it('Fn comes from the key hook alone and saves as a valid hotkey; other hook keys are ignored', async () => {
    const c = await mountCard({ shortcutType: 'toggle-to-talk', compact: false, title: 'Hands-free' });
    await c.edit();
    await c.hook('down', 54); // Right Cmd through the hook: the web view reports it itself
    await c.hook('down', 63);
    await c.hook('up', 63);
    expect((c.find('shortcut-input').element as HTMLInputElement).value).toBe('Fn');
    await c.find('shortcut-save').trigger('click');
    await settle();
    expect(c.config.shortcuts.toggleTalk.keys).toEqual(['Fn']);
    expect(c.start).not.toHaveBeenCalled(); // the engine was paused while Fn went down
  });

  it('an invalid combination is refused with a notice and editing goes on', async () => {
    const c = await mountCard();
    await c.edit();
    await c.key('keydown', 'KeyA');
    await c.key('keydown', 'KeyB');
    await c.find('shortcut-save').trigger('click');
    await settle();
    expect(c.toast).toHaveBeenCalledWith('Shortcut must include at least one modifier key and no more than 3 keys');
    expect(c.config.shortcuts.pushTalk.keys).toEqual(['Fn']);
    expect((c.find('shortcut-input').element as HTMLInputElement).value).toBe('A + B');
    expect(c.ShortcutService.isPaused).toBe(true);
  });

  it.each([
    { name: 'saving with nothing recorded', action: 'save' },
    { name: 'the clear button', action: 'clear' },
  ])('$name clears the hotkey', async ({ action }) => {
    const c = await mountCard();
    if (action === 'save') {
      await c.edit();
      await c.find('shortcut-save').trigger('click');
    } else {
      await c.find('shortcut-clear').trigger('click');
    }
    await settle();
    expect(c.config.shortcuts.pushTalk.keys).toEqual([]);
    expect(c.find('shortcut-keys').text()).toBe('Not Set');
    expect(c.find('shortcut-clear').exists()).toBe(false);
  });

  it('losing the focus discards the recording and resumes the engine', async () => {
    const c = await mountCard();
    await c.edit();
    await c.key('keydown', 'ControlLeft');
    (c.find('shortcut-input').element as HTMLInputElement).blur();
    await settle();
    expect(c.find('shortcut-input').exists()).toBe(false);
    expect(c.ShortcutService.isPaused).toBe(false);
    expect(c.config.shortcuts.pushTalk.keys).toEqual(['Fn']);
    await c.hook('down', 63); // the card no longer listens; the engine does again
    expect(c.start).toHaveBeenCalledTimes(1);
  });

  it('opening the editor during a push-to-talk dictation ends it', async () => {
    const c = await mountCard();
    await c.hook('down', 63);
    expect(c.start).toHaveBeenCalledTimes(1);
    await c.edit();
    expect(c.stop).toHaveBeenCalledTimes(1);
  });
});
