import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../../testing/host/fake-host';
import { APPDATA, bootSettings, settle } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

let wrapper: VueWrapper | null = null;

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

const item = (id: string, overrides: Record<string, unknown> = {}) => ({
  id, createdAt: Date.parse('2026-12-01T10:00:00Z'), result: `result of ${id}`, aiContent: '',
  segments: [{ index: 0, text: `result of ${id}`, start_ms: 0, end_ms: 1000 }], saveAudio: true, fileSize: 44, duration: 1000, ...overrides,
});

async function mountHome(host: FakeHost, items: unknown[]) {
  host.fs.write(`${APPDATA}/dk_recordings.json`, JSON.stringify(items), true);
  for (const i of items as { id: string; saveAudio: boolean }[]) if (i.saveAudio) host.fs.write(`${APPDATA}/recordings/${i.id}.wav`, 'RIFF', true);
  await bootSettings();
  const { getActivePinia } = await import('pinia');
  const { useRecordingStore } = await import('@/stores/recording');
  const recording = useRecordingStore();
  await recording.init();
  const { default: Home } = await import('./home-page.vue');
  const { ToastService } = await import('@/services/toast-service');
  const toasts = vi.spyOn(ToastService, 'success');
  const copied: string[] = [];
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
  wrapper = mount(Home, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  await flushPromises();
  return { recording, toasts, copied };
}

const card = (id: string) => wrapper!.get(`[data-item-id="${id}"]`);

describe('home page: history cards', () => {
  it('a card click copies the proofread text, else the recognised one; toolbar clicks never copy', async () => {
    const host = useFakeHost();
    const { toasts, copied } = await mountHome(host, [item('a', { aiContent: 'Proofread\ntext' }), item('b'), item('c', { result: '', segments: [] })]);
    expect(card('a').get('[data-testid="item-text"]').text()).toBe('Proofread\ntext');
    await card('a').trigger('click');
    await card('b').get('[data-testid="item-text"]').trigger('click');
    await card('c').trigger('click');
    await flushPromises();
    expect(copied).toEqual(['Proofread\ntext', 'result of b']);
    expect(toasts).toHaveBeenCalledWith('Copied to clipboard', { duration: 1000 });
    expect(toasts).toHaveBeenCalledTimes(2);

    host.answer('plugin:opener|reveal_item_in_dir', null);
    await card('a').get('[data-action="copy"]').trigger('click');
    await card('a').get('[data-action="reveal"]').trigger('click');
    await card('a').get('[data-action="delete"]').trigger('click');
    await flushPromises();
    expect(copied).toEqual(['Proofread\ntext', 'result of b', 'Proofread\ntext']);
    expect(host.callsOf('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ paths: [`${APPDATA}/recordings/a.wav`] });
  });

  it('plays one item at a time, stops on a second press, and deleting the playing item stops it', async () => {
    const host = useFakeHost();
    const { recording } = await mountHome(host, [item('a'), item('b'), item('quiet', { saveAudio: false })]);
    expect(card('quiet').find('[data-action="play"]').exists()).toBe(false);
    expect(card('quiet').find('[data-action="reveal"]').exists()).toBe(false);
    const players = () => wrapper!.findAll('[data-testid="audio-player"]').map((p) => p.element.closest('[data-item-id]')!.getAttribute('data-item-id'));

    await card('a').get('[data-action="play"]').trigger('click');
    await settle();
    expect(players()).toEqual(['a']);
    expect((wrapper!.get('[data-testid="audio-player"]').element as HTMLAudioElement).src).toBe(
      `asset://localhost/${encodeURIComponent(`${APPDATA}/recordings/a.wav`)}`,
    );
    expect(card('a').get('[data-action="play"]').attributes('title')).toBe('Stop Playing');
    await card('b').get('[data-action="play"]').trigger('click');
    await settle();
    expect(players()).toEqual(['b']);
    expect(card('a').get('[data-action="play"]').attributes('title')).toBe('Play Recording');
    // Clicks inside the player do not copy.
    await wrapper!.get('[data-testid="audio-player"]').trigger('click');
    await card('b').get('[data-action="play"]').trigger('click');
    await settle();
    expect(players()).toEqual([]);

    await card('a').get('[data-action="play"]').trigger('click');
    await settle();
    await card('a').get('[data-action="delete"]').trigger('click');
    await flushPromises();
    (document.querySelector('[data-testid="confirm-alert"] [data-action="confirm"]') as HTMLElement).click();
    await settle();
    expect(recording.recordingItems.map((i: { id: string }) => i.id)).toEqual(['b', 'quiet']);
    expect(players()).toEqual([]);
    expect(host.fs.get(`${APPDATA}/recordings/a.wav`)).toBeUndefined();
  });

  it('the running dictation shows its time instead of a toolbar; clearing empties the list', async () => {
    const host = useFakeHost();
    const { recording } = await mountHome(host, [item('old')]);
    const current = recording.newRecordingItem();
    await recording.setState('recording');
    recording.recordingDuration = 65_000;
    await flushPromises();
    const top = card(current.id);
    expect(top.find('[data-testid="action-toolbar"]').exists()).toBe(false);
    expect(top.get('[data-testid="item-recording"]').text()).toBe('Recording... 01:05');
    expect(wrapper!.get('[data-testid="history-title"]').text()).toBe('History (2)');
    expect(wrapper!.get('[data-testid="dictation-button"]').attributes('data-state')).toBe('recording');

    await wrapper!.get('[data-action="clear-history"]').trigger('click');
    await flushPromises();
    (document.querySelector('[data-testid="confirm-alert"] [data-action="confirm"]') as HTMLElement).click();
    await settle();
    expect(wrapper!.find('[data-testid="history-empty"]').exists()).toBe(true);
    expect(host.fs.get(`${APPDATA}/recordings`)).toBeUndefined();
  });
});
