import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { bootSettings, settle } from '../../testing/vitest/fixtures';
import { deferred, type Deferred } from '../../testing/vitest/deferred';
import { useFakeHost } from '../../testing/vitest/page-host';

// The first compile of the components is slow on a busy machine: done once, outside the tests' time.
beforeAll(async () => {
  await import('./vy-dialog-correction.vue');
}, 120_000);

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

/** One proofreading request the test answers by hand: its pieces, then its end. */
interface FakeRequest {
  text: string;
  settings: unknown;
  piece(delta: string, percent: number): Promise<void>;
  end: Deferred<string>;
}

/** The dialog mounted over a fake proofreading service; `requests` are the calls in order. */
async function openDialog(props: Record<string, unknown>) {
  const host = useFakeHost();
  const { config } = await bootSettings();
  const { AiCorrectionService } = await import('@/services/ai/ai-correction-service');
  const { ToastService } = await import('@/services/toast-service');
  const requests: FakeRequest[] = [];
  vi.spyOn(AiCorrectionService, 'correctText').mockImplementation((text, settings, callbacks = {}) => {
    const end = deferred<string>();
    requests.push({
      text, settings, end,
      piece: async (delta, percent) => {
        callbacks.onUpdate?.(delta, percent);
        await flushPromises();
      },
    });
    return end.promise;
  });
  const errors = vi.spyOn(ToastService, 'error');
  const { default: Dialog } = await import('./vy-dialog-correction.vue');
  wrapper = mount(Dialog, { props: { isOpen: true, config: config.aiCorrection, id: 'r1', ...props }, attachTo: document.body });
  await settle();
  const q = (selector: string) => document.querySelector(selector) as HTMLButtonElement | null;
  return {
    host, config, requests, errors, q,
    dialog: wrapper,
    button: () => q('[data-action="correct"]')!,
    result: () => q('[data-testid="correction-result"]')!.textContent!.trim(),
    click: async (action: string) => {
      q(`[data-action="${action}"]`)!.click();
      await flushPromises();
    },
  };
}

describe('vy-dialog-correction', () => {
  it('re-corrects an item that has a proofread text: clears at once, streams with its percent, saves once', async () => {
    const d = await openDialog({ content: 'hello world', aiContent: 'Earlier text.' });
    expect(d.result()).toBe('Earlier text.');
    expect(d.button().textContent!.trim()).toBe('Re-correct');

    await d.click('correct');
    expect(d.requests).toHaveLength(1);
    expect(d.requests[0].text).toBe('hello world');
    expect(d.requests[0].settings).toBe(d.config.aiCorrection);
    expect(d.result()).toBe('');
    expect(d.q('[data-testid="correction-caret"]')).not.toBeNull();
    expect(d.button().textContent!.trim()).toBe('Correcting... 0%');
    expect(d.button().disabled).toBe(true);

    await d.requests[0].piece('Hello', 45);
    await d.requests[0].piece(' world.', 99);
    expect(d.result()).toBe('Hello world.');
    expect(d.button().textContent!.trim()).toBe('Correcting... 99%');

    d.requests[0].end.resolve('Hello world.');
    await flushPromises();
    expect(d.dialog.emitted('saved')).toEqual([['Hello world.', 'r1']]);
    expect(d.button().textContent!.trim()).toBe('Re-correct');
    expect(d.q('[data-testid="correction-caret"]')).toBeNull();
    expect(d.errors).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'after some pieces', pieces: ['Hel', 'lo'], message: 'HTTP 401 (Unauthorized)', shown: 'Hello', label: 'Re-correct' },
    { name: 'before any piece', pieces: [], message: 'OpenAI API Key is required', shown: 'Click the button below to start correction', label: 'Start Correction' },
  ])('a failure $name shows the toast, keeps the text received and saves nothing', async ({ pieces, message, shown, label }) => {
    const d = await openDialog({ content: 'hello', aiContent: '' });
    await d.click('correct');
    for (const piece of pieces) await d.requests[0].piece(piece, 10);
    d.requests[0].end.reject(new Error(message));
    await flushPromises();
    expect(d.errors.mock.calls).toEqual([[`AI correction failed: ${message}`]]);
    expect(d.result()).toBe(shown);
    expect(d.button().textContent!.trim()).toBe(label);
    expect(d.dialog.emitted('saved')).toBeUndefined();
  });

  it('an empty answer saves nothing and offers to start again', async () => {
    const d = await openDialog({ content: 'hello' });
    await d.click('correct');
    d.requests[0].end.resolve('');
    await flushPromises();
    expect(d.dialog.emitted('saved')).toBeUndefined();
    expect(d.button().textContent!.trim()).toBe('Start Correction');
  });

  it('close is refused while running, Escape is not; a late result is saved for the item it started for', async () => {
    const d = await openDialog({ content: 'first', aiContent: '' });
    await d.click('correct');
    await d.requests[0].piece('Fir', 20);
    await d.click('close');
    await d.click('close-x');
    expect(d.q('[data-action="close"]')!.disabled).toBe(true);
    expect(d.dialog.emitted('update:isOpen')).toBeUndefined();

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await flushPromises();
    expect(d.dialog.emitted('update:isOpen')).toEqual([[false]]);
    await d.dialog.setProps({ isOpen: false });

    // Another item opened while the first request still runs: its pieces never reach this view.
    await d.dialog.setProps({ id: 'r2', content: 'second', aiContent: 'Second, proofread.', isOpen: true });
    await settle();
    await d.requests[0].piece('st.', 80);
    expect(d.result()).toBe('Second, proofread.');
    expect(d.button().disabled).toBe(false);
    expect(d.button().textContent!.trim()).toBe('Re-correct');

    d.requests[0].end.resolve('First.');
    await flushPromises();
    expect(d.dialog.emitted('saved')).toEqual([['First.', 'r1']]);
    expect(d.result()).toBe('Second, proofread.');
    await d.click('close');
    expect(d.dialog.emitted('update:isOpen')).toEqual([[false], [false]]);
  });

  it('reopening the item whose request still runs shows that request going on', async () => {
    const d = await openDialog({ content: 'first', aiContent: 'old' });
    await d.click('correct');
    await d.requests[0].piece('Fi', 20);
    await d.dialog.setProps({ isOpen: false });
    await d.dialog.setProps({ isOpen: true });
    await settle();
    await d.requests[0].piece('rst', 60);
    expect(d.result()).toBe('First');
    expect(d.button().textContent!.trim()).toBe('Correcting... 60%');
  });

  it('plays the media with the segment under the position marked; a missing file has no play button', async () => {
    const segments = [
      { text: 'One. ', start_ms: 0, end_ms: 1000 },
      { text: 'Two.', start_ms: 1000, end_ms: 2000 },
    ];
    const d = await openDialog({ content: 'One. Two.', segments, filePath: '/home/tester/a.wav' });
    expect(d.q('[data-action="play-file"]')).toBeNull();

    d.host.fs.write('/home/tester/a.wav', 'RIFF');
    await d.dialog.setProps({ isOpen: false });
    await d.dialog.setProps({ isOpen: true });
    await settle();
    await d.click('play-file');
    const audio = d.q('[data-testid="audio-player"]') as unknown as HTMLAudioElement;
    expect(audio.src).toBe(`asset://localhost/${encodeURIComponent('/home/tester/a.wav')}`);
    audio.currentTime = 1.2;
    audio.dispatchEvent(new Event('timeupdate'));
    await flushPromises();
    const active = () => [...document.querySelectorAll('[data-testid="original-content"] [data-active="true"]')].map((s) => s.textContent);
    expect(active()).toEqual(['Two.']);
    audio.dispatchEvent(new Event('ended'));
    await flushPromises();
    expect(active()).toEqual([]);
    expect(d.q('[data-action="play-file"]')).not.toBeNull();
  });
});
