import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../testing/host/fake-host';
import { APPDATA, bootSettings, keptBeside, settle, writesTo, writtenJson } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

// The first compile of the settings and queue modules is slow on a busy machine: done once, outside the tests' time.
beforeAll(async () => {
  await import('./transcription');
}, 120_000);

const TASKS_FILE = `${APPDATA}/dk_transcriptions.json`;
const MODEL = 'sensevoice-small.onnx';
const TRANSCRIBE = 'plugin:transcriber|transcribe';
const UNLOAD = 'plugin:transcriber|unload_model';

/** A window with settings loaded, the configured model on disk (unless `model` is false) and the queue initialised. */
async function bootQueue(host: FakeHost, { model = true, tasks }: { model?: boolean; tasks?: unknown } = {}) {
  host.fs.write(`${APPDATA}/dk_config.json`, JSON.stringify({ model_filename: MODEL }), true);
  if (model) host.fs.allocate(`${APPDATA}/models/${MODEL}`, 182_278_688);
  if (tasks !== undefined) host.fs.write(TASKS_FILE, typeof tasks === 'string' ? tasks : JSON.stringify(tasks));
  host.answer(UNLOAD, null);
  const { config } = await bootSettings();
  const { useTranscriptionStore, TaskStatus } = await import('./transcription');
  const store = useTranscriptionStore();
  await store.init();
  return { store, config, TaskStatus };
}

/** `transcribe` answering each file with its name as text and one segment. */
function answerByName(host: FakeHost, before?: (args: any, n: number) => void | Promise<void>) {
  let n = 0;
  host.on(TRANSCRIBE, async (args) => {
    await before?.(args, ++n);
    const name = String(args.filePath).split('/').pop();
    return { id: args.id, text: `text of ${name}`, duration_ms: 2000, segments: [{ start_ms: 0, end_ms: 2000, text: `text of ${name}` }] };
  });
}

const transcribedFiles = (host: FakeHost) => host.callsOf(TRANSCRIBE).map((c) => (c.args as any).filePath);

describe('transcription queue: a batch', () => {
  it('runs the newest added first, one at a time, stores results and unloads once', async () => {
    const host = useFakeHost();
    const { store, TaskStatus } = await bootQueue(host);
    let running = 0;
    answerByName(host, async () => {
      expect(++running).toBe(1);
      await settle(2);
      running--;
    });
    for (const name of ['A.mp3', 'B.mp3', 'C.mp3']) store.addTask(`/home/tester/${name}`, 10);
    expect(store.tasks.map((t) => t.filePath.slice(-5))).toEqual(['C.mp3', 'B.mp3', 'A.mp3']);

    await store.startAllPendingTasks('en');
    expect(transcribedFiles(host)).toEqual(['/home/tester/C.mp3', '/home/tester/B.mp3', '/home/tester/A.mp3']);
    expect(host.callsOf(TRANSCRIBE)[0].args).toEqual({
      id: store.tasks[0].id,
      filePath: '/home/tester/C.mp3',
      options: { lang: 'en', model_filename: MODEL, client_type: 'sense_voice_cpp' },
    });
    expect(host.callsOf(UNLOAD)).toHaveLength(1);
    expect(host.commands().lastIndexOf(UNLOAD)).toBeGreaterThan(host.commands().lastIndexOf(TRANSCRIBE));
    expect(store.completedTasks.map((t) => [t.status, t.result, t.progress, t.duration, t.language])).toEqual([
      [TaskStatus.Completed, 'text of C.mp3', 100, 2000, 'en'],
      [TaskStatus.Completed, 'text of B.mp3', 100, 2000, 'en'],
      [TaskStatus.Completed, 'text of A.mp3', 100, 2000, 'en'],
    ]);
    expect(store.hasNewCompletedTasks).toBe(true);
    await settle();
    expect((writtenJson(host, TASKS_FILE) as any[]).map((t) => t.status)).toEqual(['completed', 'completed', 'completed']);
    expect(Object.keys((writtenJson(host, TASKS_FILE) as any[])[0])).toEqual([
      'id', 'filePath', 'fileSize', 'status', 'progress', 'language', 'outputFormat', 'createdAt', 'duration', 'result', 'aiContent', 'segments',
    ]);
  });

  it('a stop during the second of three lets it finish, leaves the third pending and unloads once', async () => {
    const host = useFakeHost();
    const { store } = await bootQueue(host);
    answerByName(host, (_args, n) => {
      if (n === 2) store.stopAllTasks();
    });
    for (const name of ['1.wav', '2.wav', '3.wav']) store.addTask(`/home/tester/${name}`, 1);
    await store.startAllPendingTasks();
    expect(store.tasks.map((t) => t.status)).toEqual(['completed', 'completed', 'pending']);
    expect(host.callsOf(TRANSCRIBE)).toHaveLength(2);
    expect(host.callsOf(UNLOAD)).toHaveLength(1);
    // The next start clears the stop and runs the rest.
    await store.startAllPendingTasks();
    expect(store.tasks.map((t) => t.status)).toEqual(['completed', 'completed', 'completed']);
  });

  it('a second start while a batch runs, set-up and unload included, does nothing', async () => {
    const host = useFakeHost();
    const { store } = await bootQueue(host);
    let unloads = 0;
    host.on(UNLOAD, async () => {
      unloads++;
      await settle(2);
      return null;
    });
    answerByName(host, () => settle(2));
    for (const name of ['A.mp3', 'B.mp3']) store.addTask(`/home/tester/${name}`, 1);
    // Two quick clicks: the second comes before the first has looked for the model.
    const first = store.startAllPendingTasks('en');
    const second = store.startAllPendingTasks('en');
    await Promise.all([first, second]);
    expect(transcribedFiles(host)).toEqual(['/home/tester/B.mp3', '/home/tester/A.mp3']);
    expect(unloads).toBe(1);
    // Once it is over, a start runs again (here with nothing left, so without an unload).
    store.addTask('/home/tester/C.mp3', 1);
    await store.startAllPendingTasks();
    expect(transcribedFiles(host)).toHaveLength(3);
    expect(unloads).toBe(2);
  });

  it('an error answer is stored as given, a throw in its text form, and the batch goes on', async () => {
    const host = useFakeHost();
    const { store } = await bootQueue(host);
    store.addTask('/home/tester/ok.mp3', 1);
    store.addTask('/home/tester/thrown.mp3', 1);
    store.addTask('/home/tester/bad.mp3', 1);
    host.on(TRANSCRIBE, (args) => {
      if (args.filePath.endsWith('bad.mp3')) throw 'Failed to decode audio: Invalid data found when processing input';
      return { id: args.id, text: 'fine', duration_ms: 1, segments: [] };
    });
    const internals = (window as any).__TAURI_INTERNALS__;
    const realInvoke = internals.invoke;
    const spy = vi.spyOn(internals, 'invoke').mockImplementation((...call: any[]) =>
      call[0] === TRANSCRIBE && call[1].filePath.endsWith('thrown.mp3') ? Promise.reject(new TypeError('boom')) : realInvoke(...call),
    );
    try {
      await store.startAllPendingTasks();
    } finally {
      spy.mockRestore();
    }
    expect(store.tasks.map((t) => [t.status, t.error])).toEqual([
      ['error', 'Failed to decode audio: Invalid data found when processing input'],
      ['error', 'TypeError: boom'],
      ['completed', undefined],
    ]);

    // A retry uses the language then chosen; the completed task keeps its own.
    host.on(TRANSCRIBE, (args) => ({ id: args.id, text: 'again', duration_ms: 1, segments: [] }));
    await store.startAllPendingTasks('ja');
    expect(store.tasks.map((t) => [t.status, t.language, 'error' in t])).toEqual([
      ['completed', 'ja', false],
      ['completed', 'ja', false],
      ['completed', 'auto', false],
    ]);
  });

  it('without the model file shows the toast and changes nothing; with nothing pending does not unload', async () => {
    const host = useFakeHost();
    const { store } = await bootQueue(host, { model: false });
    const { ToastService } = await import('@/services/toast-service');
    const toast = vi.spyOn(ToastService, 'error');
    store.addTask('/home/tester/a.mp3', 1);
    await store.startAllPendingTasks('en');
    expect(toast).toHaveBeenCalledWith('Model not found, please download first', expect.objectContaining({ action: expect.anything() }));
    expect(store.tasks[0]).toMatchObject({ status: 'pending', language: 'auto' });
    expect(host.callsOf(TRANSCRIBE)).toEqual([]);
    expect(host.callsOf(UNLOAD)).toEqual([]);

    host.fs.allocate(`${APPDATA}/models/${MODEL}`, 182_278_688);
    await store.removeTask(store.tasks[0].id);
    await store.startAllPendingTasks();
    expect(host.callsOf(TRANSCRIBE)).toEqual([]);
    expect(host.callsOf(UNLOAD)).toEqual([]);
  });

  it('a model file the catalogue does not know is passed without an engine kind', async () => {
    const host = useFakeHost();
    const { store, config } = await bootQueue(host);
    host.fs.allocate(`${APPDATA}/models/mine.onnx`, 5);
    config.model_filename = 'mine.onnx';
    answerByName(host);
    store.addTask('/home/tester/a.mp3', 1);
    await store.startAllPendingTasks();
    expect((host.callsOf(TRANSCRIBE)[0].args as any).options).toEqual({ lang: 'auto', model_filename: 'mine.onnx' });
  });
});

describe('transcription queue: progress and the list file', () => {
  it('progress updates the running task in memory only', async () => {
    const host = useFakeHost();
    const { store } = await bootQueue(host);
    const task = store.addTask('/home/tester/a.mp3', 1);
    await settle();
    const writes = writesTo(host, TASKS_FILE);
    let release!: () => void;
    host.on(TRANSCRIBE, async (args, call) => {
      const segments = [{ start_ms: 0, end_ms: 500, text: 'he' }];
      await call.host.emit('plugin:transcriber:transcription-event', { Progress: { id: args.id, progress: 40, current_text: 'he', segments, is_final: false } });
      await call.host.emit('plugin:transcriber:transcription-event', { Progress: { id: args.id, progress: 60, current_text: '', segments: null, is_final: false } });
      await call.host.emit('plugin:transcriber:transcription-event', { Progress: { id: 'elsewhere', progress: 99, current_text: 'x', is_final: false } });
      await new Promise<void>((r) => (release = r));
      return { id: args.id, text: 'hello', duration_ms: 900, segments: [{ start_ms: 0, end_ms: 900, text: 'hello' }] };
    });
    const run = store.startAllPendingTasks();
    await vi.waitFor(() => expect(store.tasks[0].progress).toBe(60));
    expect(store.tasks[0]).toMatchObject({ id: task.id, status: 'processing', result: 'he', segments: [{ start_ms: 0, end_ms: 500, text: 'he' }] });
    expect(store.isProcessing).toBe(true);
    await store.removeTask(task.id); // refused while it runs
    expect(store.tasks).toHaveLength(1);
    const duringRun = writesTo(host, TASKS_FILE);
    release();
    await run;
    await settle();
    expect(duringRun).toBe(writes + 1); // the start's pending mark only: no write on progress nor on the refused removal
    expect(writesTo(host, TASKS_FILE)).toBe(duringRun + 1);
  });

  it.each([
    ['a missing file', undefined, []],
    ['an empty file', '', []],
    ['invalid JSON', '[{', ['[{']],
    ['an object', '{"tasks": []}', ['{"tasks": []}']],
  ])('%s loads as an empty list; the next write replaces it, keeping one that held something beside', async (_name, content, kept) => {
    const host = useFakeHost();
    const { store } = await bootQueue(host, { tasks: content });
    expect(store.tasks).toEqual([]);
    store.addTask('/home/tester/a.mp3', 1);
    await settle();
    expect((writtenJson(host, TASKS_FILE) as any[]).map((t) => t.filePath)).toEqual(['/home/tester/a.mp3']);
    expect(keptBeside(host, TASKS_FILE)).toEqual(kept);
  });

  it('a list with entries that are no task loads the others and is saved from then on', async () => {
    const host = useFakeHost();
    const good = { id: 'good', filePath: '/home/tester/good.mp3', fileSize: 1, status: 'completed', progress: 100, language: 'en',
      outputFormat: 'text', createdAt: 1, duration: 5, result: 'kept', aiContent: '', segments: [] };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { store } = await bootQueue(host, { tasks: [null, good, 5, 'x', [good], { id: 7, filePath: '/a' }, { filePath: '/b' }] });
    expect(store.isInitialized).toBe(true);
    expect(store.tasks).toEqual([good]);
    store.addTask('/home/tester/new.mp3', 1);
    await settle();
    expect((writtenJson(host, TASKS_FILE) as any[]).map((t) => t.id)).toEqual([store.tasks[0].id, 'good']);
    expect(keptBeside(host, TASKS_FILE)).toEqual([]);
  });

  it('loads in file order, a running task as interrupted, which the next start runs again', async () => {
    const host = useFakeHost();
    const task = (id: string, status: string) => ({
      id, filePath: `/home/tester/${id}.mp3`, fileSize: 1, status, progress: 30, language: 'auto', outputFormat: 'text',
      createdAt: id === 'old' ? 1 : 2, duration: 0, result: '', aiContent: '', segments: [],
    });
    const { store } = await bootQueue(host, { tasks: [task('old', 'processing'), task('done', 'completed'), task('new', 'pending')] });
    expect(store.tasks.map((t) => [t.id, t.status, t.error])).toEqual([
      ['old', 'error', 'Interrupted'],
      ['done', 'completed', undefined],
      ['new', 'pending', undefined],
    ]);
    expect(store.pendingTasks.map((t) => t.id)).toEqual(['old', 'new']);
    answerByName(host);
    await store.startAllPendingTasks();
    expect(transcribedFiles(host)).toEqual(['/home/tester/old.mp3', '/home/tester/new.mp3']);
    expect(store.tasks.every((t) => t.status === 'completed' && !('error' in t))).toBe(true);
  });

  it('clearing the history keeps pending and failed tasks; the same file twice gives two tasks', async () => {
    const host = useFakeHost();
    const { store } = await bootQueue(host);
    const first = store.addTask('/home/tester/same.mp3', 1);
    const second = store.addTask('/home/tester/same.mp3', 1);
    expect(first.id).not.toBe(second.id);
    expect(first.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    store.tasks[0].status = 'completed' as never;
    store.tasks[1].status = 'error' as never;
    store.addTask('/home/tester/other.mp3', 1);
    await store.clearHistory();
    expect(store.tasks.map((t) => t.status)).toEqual(['pending', 'error']);
    expect((writtenJson(host, TASKS_FILE) as any[]).map((t) => t.status)).toEqual(['pending', 'error']);
  });
});
