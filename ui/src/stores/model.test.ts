import { describe, expect, it, vi } from 'vitest';
import { APPDATA, CONFIG_FILE, bootSettings, settle, writtenJson } from '../../testing/vitest/fixtures';
import type { CallContext, FakeHost } from '../../testing/host/fake-host';
import { useFakeHost } from '../../testing/vitest/page-host';

const DOWNLOAD = 'plugin:misc|download_file';
const MODELS = `${APPDATA}/models`;
const MEDIUM = { filename: 'sense-voice-medium.onnx', size: 239_233_841 };
const LARGE = { filename: 'sense-voice-large.onnx', size: 937_617_178 };

async function modelStore() {
  const booted = await bootSettings();
  const toast = (await import('vue-sonner')).toast;
  const error = vi.spyOn(toast, 'error');
  const { useModelStore, modelDownloadUrl } = await import('@/stores/model');
  const { modelCatalog } = await import('@/services/model-utils');
  const row = (filename: string) => modelCatalog.find((m) => m.filename === filename)!;
  return { ...booted, store: useModelStore(), row, toastError: error, modelDownloadUrl };
}

interface Plan {
  progress?: { downloaded: number; total: number; progress: number }[];
  /** Bytes the "file" has when the download answers; the row's size by default. */
  size?: number;
  fail?: string;
  gate?: Promise<void>;
}

/** A download_file that feeds the channel, then writes a file of the planned size into place. */
function serveDownloads(host: FakeHost, plans: Record<string, Plan>) {
  host.on(DOWNLOAD, async (args: { url: string; filePath: string; onProgress: string }, call: CallContext) => {
    const name = args.filePath.split('/').pop()!;
    const plan = plans[name] ?? {};
    const channel = host.channel(args.onProgress, call.window);
    for (const message of plan.progress ?? []) await channel.send(message);
    await plan.gate;
    if (plan.fail) throw plan.fail;
    host.fs.allocate(args.filePath, plan.size ?? (name === MEDIUM.filename ? MEDIUM.size : LARGE.size));
    return args.filePath;
  });
}

describe('model store: downloads', () => {
  it('fetches from the download service with the user-agent, shows progress and selects the model on success', async () => {
    const host = useFakeHost();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    serveDownloads(host, {
      [MEDIUM.filename]: { progress: [{ downloaded: 0, total: MEDIUM.size, progress: 0 }, { downloaded: 95_693_536, total: MEDIUM.size, progress: 40 }], gate },
    });
    const { store, row, config, toastError } = await modelStore();
    await store.init();
    const done = store.downloadModel(row(MEDIUM.filename));
    await vi.waitFor(() => expect(store.modelStatuses[MEDIUM.filename].progress).toBe(40));
    expect(store.modelStatuses[MEDIUM.filename]).toEqual({ exists: false, downloading: true, progress: 40 });

    // A second click while it runs is ignored; another row downloads beside it.
    await store.downloadModel(row(MEDIUM.filename));
    const other = store.downloadModel(row(LARGE.filename));
    await other;
    expect(store.modelStatuses[LARGE.filename]).toEqual({ exists: true, downloading: false, progress: 100 });
    expect(config.model_filename).toBe(LARGE.filename);

    release();
    await done;
    expect(store.modelStatuses[MEDIUM.filename]).toEqual({ exists: true, downloading: false, progress: 100 });
    expect(config.model_filename).toBe(MEDIUM.filename);
    await settle();
    expect(writtenJson(host, CONFIG_FILE)).toMatchObject({ model_filename: MEDIUM.filename });

    const calls = host.callsOf(DOWNLOAD);
    expect(calls).toHaveLength(2);
    expect(calls[0].args).toMatchObject({
      url: `https://updates.dorrinkale.invalid/api/downloads/${MEDIUM.filename}?type=model`,
      filePath: `${MODELS}/${MEDIUM.filename}`,
      headers: { 'User-Agent': navigator.userAgent },
    });
    expect(toastError).not.toHaveBeenCalled();
  });

  it('a download without a length stays at 0 % until it completes', async () => {
    const host = useFakeHost();
    serveDownloads(host, { [MEDIUM.filename]: { progress: [{ downloaded: 0, total: 0, progress: 0 }] } });
    const { store, row } = await modelStore();
    const seen: number[] = [];
    store.$subscribe(() => seen.push(store.modelStatuses[MEDIUM.filename].progress));
    await store.downloadModel(row(MEDIUM.filename));
    expect(new Set(seen)).toEqual(new Set([0, 100]));
  });

  it.each([
    { what: 'the native error text', plan: { fail: 'Download failed: HTTP 404 Not Found' }, text: 'Model download failed: Download failed: HTTP 404 Not Found' },
    { what: 'a body cut short without a length', plan: { size: 1_000 }, text: `Model download failed: incomplete file: 1000 of ${MEDIUM.size} bytes` },
  ])('a failure shows $what in the toast and leaves no model file', async ({ plan, text }) => {
    const host = useFakeHost();
    serveDownloads(host, { [MEDIUM.filename]: plan });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, row, config, toastError } = await modelStore();
    await store.downloadModel(row(MEDIUM.filename));
    expect(toastError).toHaveBeenCalledWith(text, expect.anything());
    expect(store.modelStatuses[MEDIUM.filename]).toMatchObject({ exists: false, downloading: false });
    expect(host.fs.exists(`${MODELS}/${MEDIUM.filename}`)).toBe(false);
    expect(config.model_filename).toBe('');
    await store.refreshModelStatuses();
    expect(store.modelStatuses[MEDIUM.filename].exists).toBe(false);
  });
});

describe('model store: presence and selection', () => {
  it('init tests every catalogue file once; refresh tests again', async () => {
    const host = useFakeHost();
    host.fs.allocate(`${MODELS}/sensevoice-small.onnx`, 182_278_688, true);
    const { store } = await modelStore();
    await Promise.all([store.init(), store.init()]);
    expect(store.isInitialized).toBe(true);
    expect(Object.entries(store.modelStatuses).filter(([, s]) => s.exists).map(([name]) => name)).toEqual(['sensevoice-small.onnx']);
    const asked = host.callsOf('plugin:fs|exists').length;
    host.fs.allocate(`${MODELS}/${MEDIUM.filename}`, MEDIUM.size);
    await store.init();
    expect(host.callsOf('plugin:fs|exists')).toHaveLength(asked);
    await store.refreshModelStatuses();
    expect(store.modelStatuses[MEDIUM.filename].exists).toBe(true);
    expect(store.platformSttModels.map((m) => m.filename)).toEqual([LARGE.filename, MEDIUM.filename]);
  });

  it('selects a present model and refuses an absent one with its title', async () => {
    const host = useFakeHost();
    host.fs.allocate(`${MODELS}/${MEDIUM.filename}`, MEDIUM.size, true);
    const { store, row, config, toastError } = await modelStore();
    await store.init();
    store.selectModel(row(LARGE.filename));
    expect(toastError).toHaveBeenCalledWith('Model not found, please download first: SenseVoice (High Accuracy)', expect.anything());
    expect(config.model_filename).toBe('');
    store.selectModel(row(MEDIUM.filename));
    expect(config.model_filename).toBe(MEDIUM.filename);
  });
});
