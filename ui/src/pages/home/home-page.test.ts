import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../../testing/host/fake-host';
import { deferred, type Deferred } from '../../../testing/vitest/deferred';
import { APPDATA, bootSettings, settle, writtenJson } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

let wrapper: VueWrapper | null = null;

// The first compile of the components is slow on a busy machine: done once, outside the tests' time.
beforeAll(async () => {
  for (const path of ['./home-page.vue']) await import(/* @vite-ignore */ path);
}, 120_000);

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
  const toastError = vi.spyOn(ToastService, 'error');
  const copied: string[] = [];
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
  wrapper = mount(Home, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  await flushPromises();
  return { recording, toasts, toastError, copied };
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

  it("a dictation's card and its correction dialog read its segments as its result joins them", async () => {
    const host = useFakeHost();
    const segs = (...texts: string[]) => texts.map((text, index) => ({ index, text, start_ms: index * 1000, end_ms: index * 1000 + 900 }));
    const cases = [
      ['first half', 'second half'],
      ['hello there.', 'how are you?'],
      ['你好。', '世界'],
    ];
    const { recording } = await mountHome(host, cases.map((texts, i) => item(`d${i}`, { result: texts.join(' '), segments: segs(...texts) })));
    const expected = recording.recordingItems.map((i: { result: string }) => i.result);
    const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
    const shown: string[] = [];
    const inDialog: string[] = [];
    for (let i = 0; i < cases.length; i++) {
      shown.push(card(`d${i}`).get('[data-testid="item-text"]').element.textContent!);
      await card(`d${i}`).get('[data-action="correction"]').trigger('click');
      await settle();
      inDialog.push(q('[data-testid="original-content"]')!.textContent!);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await settle();
    }
    expect(shown).toEqual(expected);
    expect(inDialog).toEqual(expected);
  });
});

describe('home page: correction dialog', () => {
  it('opens for a card; a result that ends after another item is shown is stored on its own item', async () => {
    const host = useFakeHost();
    const { recording } = await mountHome(host, [item('a'), item('b', { saveAudio: false, aiContent: 'B, earlier.' })]);
    const { AiCorrectionService } = await import('@/services/ai/ai-correction-service');
    const ends: Deferred<string>[] = [];
    const texts: string[] = [];
    vi.spyOn(AiCorrectionService, 'correctText').mockImplementation((text) => {
      texts.push(text);
      ends.push(deferred<string>());
      return ends[ends.length - 1].promise;
    });
    const q = (selector: string) => document.querySelector(selector) as HTMLButtonElement | null;
    const shown = () => q('[data-testid="correction-result"]')!.textContent!.trim();

    await card('a').get('[data-action="correction"]').trigger('click');
    await settle();
    expect(q('[data-testid="original-content"]')!.textContent).toBe('result of a');
    expect(q('[data-action="play-file"]')).not.toBeNull();
    q('[data-action="correct"]')!.click();
    await flushPromises();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(q('[data-testid="correction-dialog"]')).toBeNull();

    await card('b').get('[data-action="correction"]').trigger('click');
    await settle();
    expect(shown()).toBe('B, earlier.');
    expect(q('[data-action="play-file"]')).toBeNull();

    ends[0].resolve('A, proofread.');
    await settle();
    const byId = (id: string) => recording.recordingItems.find((i: { id: string }) => i.id === id)!;
    expect([byId('a').aiContent, byId('b').aiContent]).toEqual(['A, proofread.', 'B, earlier.']);
    expect(card('a').get('[data-testid="item-text"]').text()).toBe('A, proofread.');
    expect((writtenJson(host, `${APPDATA}/dk_recordings.json`) as { aiContent: string }[]).map((i) => i.aiContent)).toEqual(['A, proofread.', 'B, earlier.']);
    expect(shown()).toBe('B, earlier.');

    q('[data-action="correct"]')!.click();
    await flushPromises();
    ends[1].resolve('B, proofread.');
    await settle();
    expect(texts).toEqual(['result of a', 'result of b']);
    expect(byId('b').aiContent).toBe('B, proofread.');
    expect(shown()).toBe('B, proofread.');
  });
});

describe('home page: accessibility banners', () => {
  it('a small warning with the hand, then after a grant a small restart banner whose failure is a toast', async () => {
    const host = useFakeHost();
    const status = { microphone: true, systemAudio: true, accessibility: false };
    host.on('plugin:permissions|get_all_permissions_status', async () => ({ ...status }));
    const { toastError } = await mountHome(host, []);
    const { usePermissionStore } = await import('@/stores/permission');
    const permission = usePermissionStore();
    await permission.init();
    await flushPromises();
    const banner = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
    expect(banner('accessibility-prompt')?.dataset.size).toBe('sm');
    expect(banner('accessibility-prompt')!.querySelector('svg.lucide-hand')).not.toBeNull();
    expect(banner('accessibility-granted')).toBeNull();

    status.accessibility = true;
    await permission.checkAllPermissions();
    await flushPromises();
    expect(banner('accessibility-prompt')).toBeNull();
    expect(banner('accessibility-granted')?.dataset.size).toBe('sm');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.fail('plugin:process|restart', 'cannot restart');
    banner('accessibility-granted')!.querySelector<HTMLButtonElement>('[data-testid="permission-restart"]')!.click();
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to restart app:', 'cannot restart');
    expect(toastError).toHaveBeenCalledWith('Restart failed, please restart manually');
    permission.destroy();
  });
});
