import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../../testing/host/fake-host';
import { APPDATA, bootSettings, settle } from '../../../testing/vitest/fixtures';
import { useFakeHost } from '../../../testing/vitest/page-host';

const MODEL = 'sensevoice-small.onnx';
const HOME = '/home/tester';
let wrapper: VueWrapper | null = null;

// The first compile of the components is slow on a busy machine: done once, outside the tests' time.
beforeAll(async () => {
  for (const path of ['./file-transcribe-page.vue']) await import(/* @vite-ignore */ path);
}, 120_000);

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

async function mountPage(host: FakeHost) {
  host.fs.write(`${APPDATA}/dk_config.json`, JSON.stringify({ model_filename: MODEL }), true);
  host.fs.allocate(`${APPDATA}/models/${MODEL}`, 182_278_688);
  host.answer('plugin:transcriber|unload_model', null);
  await bootSettings();
  const { getActivePinia } = await import('pinia');
  const { default: Page } = await import('./file-transcribe-page.vue');
  const { useTranscriptionStore } = await import('@/stores/transcription');
  const { ToastService } = await import('@/services/toast-service');
  const toasts = vi.spyOn(ToastService, 'error');
  wrapper = mount(Page, { global: { plugins: [getActivePinia()!] }, attachTo: document.body });
  await vi.waitFor(() => expect(host.isListening('tauri://drag-drop', 'main')).toBe(true));
  return { store: useTranscriptionStore(), toasts };
}

const drop = (host: FakeHost, type: string, paths?: string[]) =>
  host.emitTo('main', `tauri://drag-${type}`, { paths, position: { x: 10, y: 10 } });

const names = () => [...document.querySelectorAll('[data-testid="active-task"] [data-testid="task-name"]')].map((e) => e.textContent);

describe('file transcription page: adding files', () => {
  it('a drop adds the supported files, newest first, and names each unsupported extension', async () => {
    const host = useFakeHost();
    for (const name of ['a.mp3', 'c.wav']) host.fs.write(`${HOME}/${name}`, 'x'.repeat(name === 'a.mp3' ? 2048 : 10));
    const { store, toasts } = await mountPage(host);
    await drop(host, 'over');
    await flushPromises();
    expect(document.querySelector('[data-testid="drop-overlay"]')).not.toBeNull();

    await drop(host, 'drop', [`${HOME}/a.mp3`, `${HOME}/b.MKV`, `${HOME}/c.wav`, `${HOME}/noext`, `${HOME}/<img src=x>.flac`]);
    await settle();
    expect(document.querySelector('[data-testid="drop-overlay"]')).toBeNull();
    expect(store.tasks.map((t) => [t.filePath, t.fileSize])).toEqual([
      [`${HOME}/<img src=x>.flac`, 0],
      [`${HOME}/c.wav`, 10],
      [`${HOME}/a.mp3`, 2048],
    ]);
    expect(toasts.mock.calls.map((c) => c[0])).toEqual(['Unsupported format: mkv', 'Unsupported format: ']);
    // Names are text: the hostile one shows its characters and makes no element.
    expect(names()).toEqual(['<img src=x>.flac', 'c.wav', 'a.mp3']);
    expect(document.querySelector('[data-testid="active-task"] img')).toBeNull();
    expect(document.querySelector('[data-action="start-transcribe"]')!.textContent!.trim()).toBe('Start Transcription (3)');
    // The web view never opens a file dropped anywhere on the document itself.
    for (const type of ['dragover', 'dragleave', 'drop']) {
      const event = new Event(type, { cancelable: true, bubbles: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented, type).toBe(true);
    }
  });

  it('the picker adds what it answers, and its failure is a toast', async () => {
    const host = useFakeHost();
    const { store, toasts } = await mountPage(host);
    host.answer('plugin:dialog|open', [`${HOME}/one.m4a`, `${HOME}/two.mp4`]);
    await wrapper!.get('[data-action="add-local"]').trigger('click');
    await settle();
    expect(host.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: { multiple: true, filters: [{ name: 'Audio/Video', extensions: ['mp3', 'wav', 'aac', 'flac', 'm4a', 'mp4'] }] },
    });
    expect(store.tasks.map((t) => t.filePath)).toEqual([`${HOME}/two.mp4`, `${HOME}/one.m4a`]);

    host.answer('plugin:dialog|open', null);
    await wrapper!.get('[data-action="add-files"]').trigger('click');
    await settle();
    expect(store.tasks).toHaveLength(2);

    host.fail('plugin:dialog|open', 'portal unavailable');
    await wrapper!.get('[data-action="add-files"]').trigger('click');
    await settle();
    expect(toasts).toHaveBeenLastCalledWith('Failed to select file', { description: 'portal unavailable' });
  });

  it('while a task runs, drops and the add buttons do nothing; the footer offers Cancel', async () => {
    const host = useFakeHost();
    host.fs.write(`${HOME}/a.mp3`, 'x');
    const { store } = await mountPage(host);
    await drop(host, 'drop', [`${HOME}/a.mp3`]);
    await settle();
    let finish!: () => void;
    host.on('plugin:transcriber|transcribe', async (args) => {
      await new Promise<void>((r) => (finish = r));
      return { id: args.id, text: 'hi', duration_ms: 1000, segments: [] };
    });
    await wrapper!.get('[data-action="start-transcribe"]').trigger('click');
    await vi.waitFor(() => expect(store.isProcessing).toBe(true));
    await flushPromises();
    expect(document.querySelector('[data-testid="task-status"]')!.textContent).toBe('Decoding...');
    expect(wrapper!.get('[data-action="add-files"]').attributes('disabled')).toBeDefined();
    expect(wrapper!.get('[data-action="delete"]').attributes('disabled')).toBeDefined();

    await drop(host, 'over');
    await drop(host, 'drop', [`${HOME}/a.mp3`]);
    await settle();
    expect(document.querySelector('[data-testid="drop-overlay"]')).toBeNull();
    expect(store.tasks).toHaveLength(1);
    expect(host.callsOf('plugin:dialog|open')).toEqual([]);

    await wrapper!.get('[data-action="cancel-transcribe"]').trigger('click');
    expect(store.shouldStop).toBe(true);
    finish();
    await vi.waitFor(() => expect(store.isProcessing).toBe(false));
    expect(store.completedTasks).toHaveLength(1);
  });
});

describe('file transcription page: tabs and cards', () => {
  it('a failed task shows its error and is deleted at once; a completed one asks first', async () => {
    const host = useFakeHost();
    host.fs.write(`${HOME}/bad.wav`, 'x');
    host.fs.write(`${HOME}/good.wav`, 'x');
    const { store } = await mountPage(host);
    host.on('plugin:transcriber|transcribe', (args) => {
      if (args.filePath.endsWith('bad.wav')) throw 'Failed to decode audio: <b>broken</b>';
      return { id: args.id, text: 'hello there', duration_ms: 65_000, segments: [{ start_ms: 0, end_ms: 1000, text: 'hello there' }] };
    });
    await drop(host, 'drop', [`${HOME}/bad.wav`, `${HOME}/good.wav`]);
    await settle();
    await wrapper!.get('[data-action="start-transcribe"]').trigger('click');
    await vi.waitFor(() => expect(store.completedTasks).toHaveLength(1));
    await flushPromises();
    expect(wrapper!.get('[data-testid="task-error"]').text()).toBe('Failed to decode audio: <b>broken</b>');
    expect(document.querySelector('[data-testid="new-completed-dot"]')).not.toBeNull();

    await wrapper!.get('[data-testid="active-task"] [data-action="delete"]').trigger('click');
    await flushPromises();
    expect(store.tasks.map((t) => t.status)).toEqual(['completed']);

    await wrapper!.get('[data-tab="history"]').trigger('click');
    expect(store.hasNewCompletedTasks).toBe(false);
    const card = wrapper!.get('[data-testid="completed-task"]');
    expect(card.text()).toContain('Duration: 01:05');
    expect(card.text()).toContain('Language: Auto Detect');
    await card.get('[data-action="delete"]').trigger('click');
    await flushPromises();
    expect(store.tasks).toHaveLength(1);
    expect(document.querySelector('[data-testid="transcription-result"]')).toBeNull(); // the toolbar click stays off the card
    (document.querySelector('[data-testid="confirm-alert"] [data-action="confirm"]') as HTMLElement).click();
    await flushPromises();
    expect(store.tasks).toEqual([]);
  });
});

describe('file transcription page: correction dialog', () => {
  it('a completed task\'s correction opens the dialog with its text and media; the saved text is the task\'s', async () => {
    const host = useFakeHost();
    const task = {
      id: 't1', filePath: `${HOME}/talk.mp3`, fileSize: 1, status: 'completed', progress: 100, language: 'en', outputFormat: 'txt',
      createdAt: 1, duration: 1000, result: 'hello there', aiContent: '', segments: [{ start_ms: 0, end_ms: 1000, text: 'hello there' }],
    };
    host.fs.write(`${APPDATA}/dk_transcriptions.json`, JSON.stringify([task]), true);
    host.fs.write(task.filePath, 'x');
    const { store } = await mountPage(host);
    const { AiCorrectionService } = await import('@/services/ai/ai-correction-service');
    const correct = vi.spyOn(AiCorrectionService, 'correctText').mockResolvedValue('Hello there.');
    await wrapper!.get('[data-tab="history"]').trigger('click');
    await wrapper!.get('[data-testid="completed-task"] [data-action="correction"]').trigger('click');
    await settle();
    expect(document.querySelector('[data-testid="transcription-result"]')).toBeNull();
    expect(document.querySelector('[data-testid="original-content"]')!.textContent).toBe('hello there');
    expect(document.querySelector('[data-action="play-file"]')).not.toBeNull();
    (document.querySelector('[data-action="correct"]') as HTMLElement).click();
    await settle();
    expect(correct.mock.calls[0][0]).toBe('hello there');
    expect(store.tasks[0].aiContent).toBe('Hello there.');
  });
});
