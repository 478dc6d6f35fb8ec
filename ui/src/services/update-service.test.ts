import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../testing/host/fake-host';
import { bootSettings } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

const UPDATE = {
  rid: 7,
  currentVersion: '1.0.0',
  version: '1.2.0',
  date: '2026-12-01T10:00:00Z',
  body: 'Faster start',
  rawJson: { version: '1.2.0' },
};

type Notice = { kind: string; message?: string; options?: Record<string, any>; dismissed?: boolean };

/** A fresh main window with the update service and every notice it shows recorded. */
async function start(host: FakeHost) {
  host.answer('plugin:misc|encrypt_string', 'ENCRYPTED');
  await bootSettings();
  const { UpdateService } = await import('./update-service');
  const { ToastService } = await import('./toast-service');
  const { useAppInfoStore } = await import('@/stores/appinfo');
  const notices: Notice[] = [];
  const record = (kind: string) => (message?: unknown, options?: Record<string, any>) => {
    notices.push({ kind, message: typeof message === 'string' ? message : undefined, options });
    return notices.length - 1;
  };
  for (const kind of ['success', 'error', 'loading', 'custom'] as const) vi.spyOn(ToastService, kind).mockImplementation(record(kind) as never);
  vi.spyOn(ToastService, 'dismiss').mockImplementation((id) => {
    notices[id as number].dismissed = true;
  });
  /** The notices still on screen. */
  const shown = () => notices.filter((n) => !n.dismissed).map(({ kind, message }) => `${kind}: ${message ?? ''}`);
  return { UpdateService, appInfo: useAppInfoStore(), notices, shown };
}

/** Lets the host's answers and the timers up to `ms` from now run. */
const advance = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
/**
 * Lets pending answers run, without moving the (fake) clock, until `done` holds; `vi.waitFor` would
 * move the clock. A count of turns would not do: a module still loading on a loaded machine takes
 * more of them.
 */
async function until(done: () => boolean): Promise<void> {
  const limit = performance.now() + 30_000;
  while (!done()) {
    if (performance.now() > limit) throw new Error(`still not so after 30 s: ${done}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}
const calls = (host: FakeHost, cmd: string) => host.callsOf(cmd).length;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('UpdateService checks', () => {
  it('checks silently 5 s after start: the badge lights, nothing shows; the menu then shows the kept update', async () => {
    const host = useFakeHost();
    host.answer('plugin:updater|check', UPDATE);
    const { UpdateService, appInfo, notices, shown } = await start(host);

    await UpdateService.init();
    await advance(4999);
    expect(host.callsOf('plugin:updater|check')).toEqual([]);
    await advance(1);
    await until(() => appInfo.hasUpdate);
    const headers = host.callsOf('plugin:updater|check')[0].args.headers as string[][];
    expect(headers.sort()).toEqual([['user-agent', navigator.userAgent], ['x-request-data', 'ENCRYPTED']]);
    expect(appInfo.showUpdateBadge).toBe(true);
    expect(appInfo.pendingUpdate?.version).toBe('1.2.0');
    expect(notices).toEqual([]);

    // The application menu's check does not reset: the kept answer, no second request.
    expect((await UpdateService.checkForUpdate(false))?.version).toBe('1.2.0');
    expect(host.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(shown()).toEqual(['custom: ']);
    expect(notices[0].options).toMatchObject({ duration: 6_000_000, closeButton: false, componentProps: { update: { version: '1.2.0' } } });

    // Cancel leaves the update pending and offered.
    notices[0].options!.componentProps.onCancel();
    expect(shown()).toEqual([]);
    expect(appInfo.hasUpdate).toBe(true);
    UpdateService.showUpdateDialog();
    expect(shown()).toEqual(['custom: ']);
  });

  it('a failed check stays "not yet asked"; a kept "no update" answers without asking; a reset asks again', async () => {
    const host = useFakeHost();
    host.fail('plugin:updater|check', 'error sending request');
    const { UpdateService, appInfo, notices, shown } = await start(host);

    expect(await UpdateService.checkForUpdate(true)).toBeNull();
    expect(notices).toEqual([]);
    expect(UpdateService.pendingUpdate).toBeUndefined();

    expect(await UpdateService.checkForUpdate(false)).toBeNull();
    expect(host.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(shown()).toEqual(['error: Failed to check for updates']); // the "Checking..." notice was replaced
    expect(notices[0]).toMatchObject({ kind: 'loading', message: 'Checking for updates...', dismissed: true });
    expect(notices[1].options).toMatchObject({ description: 'error sending request' });

    host.answer('plugin:updater|check', null);
    await UpdateService.checkForUpdate(true);
    expect(UpdateService.pendingUpdate).toBeNull();
    expect(shown()).toEqual(['error: Failed to check for updates']);
    await UpdateService.checkForUpdate(false);
    expect(host.callsOf('plugin:updater|check')).toHaveLength(3);
    expect(shown()).toEqual(["success: You're on the latest version"]);

    host.answer('plugin:updater|check', UPDATE);
    UpdateService.resetUpdateState();
    expect((await UpdateService.checkForUpdate(false))?.version).toBe('1.2.0');
    expect(host.callsOf('plugin:updater|check')).toHaveLength(4);
    expect(appInfo.hasUpdate).toBe(true);
    expect(shown()).toEqual(['custom: ']);
    UpdateService.resetUpdateState();
    expect(appInfo.hasUpdate).toBe(false);
  });
});

describe('UpdateService download and restart', () => {
  /** download_and_install that reports `events` on its channel, then answers with `outcome`. */
  function downloadAnswers(host: FakeHost, events: unknown[], outcome: { error?: string } = {}) {
    host.on('plugin:updater|download_and_install', async (args, call) => {
      const channel = call.host.channel(args.onEvent, call.window);
      for (const event of events) await channel.send(event);
      if (outcome.error !== undefined) throw outcome.error;
      return null;
    });
  }
  const ALL_EVENTS = [
    { event: 'Started', data: { contentLength: 10 } },
    { event: 'Progress', data: { chunkLength: 10 } },
    { event: 'Finished' },
  ];

  async function withUpdate(host: FakeHost) {
    host.answer('plugin:updater|check', UPDATE);
    const started = await start(host);
    await started.UpdateService.checkForUpdate(true);
    return started;
  }

  it('"Update Now" downloads without headers, reports the download and restarts 2 s after the answer', async () => {
    const host = useFakeHost();
    downloadAnswers(host, ALL_EVENTS);
    host.answer('plugin:process|restart', null);
    const { UpdateService, notices, shown } = await withUpdate(host);

    UpdateService.showUpdateDialog();
    const timers = vi.getTimerCount();
    notices[0].options!.componentProps.onUpdate();
    // The restart is timed from the download's answer, which comes after its last event.
    await until(() => vi.getTimerCount() > timers);
    expect(shown()).toEqual(['success: Update downloaded']);
    expect(notices.map((n) => n.message ?? n.kind)).toEqual(['custom', 'Downloading update...', 'Update downloaded']);
    expect(notices[2].options).toMatchObject({ description: 'The app will restart automatically to complete the update' });
    expect(host.callsOf('plugin:updater|download_and_install')[0].args).toMatchObject({ rid: 7, headers: [] });

    await advance(1999);
    expect(host.callsOf('plugin:process|restart')).toEqual([]);
    await advance(1);
    await until(() => calls(host, 'plugin:process|restart') > 0);
    expect(host.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(shown()).toEqual(['loading: Installing update...']);
    expect(notices[3].options).toMatchObject({ description: 'The app will restart shortly' });
  });

  it.each([
    ['a failure after "Finished"', ALL_EVENTS, 'signature verification failed'],
    ['a failure before any byte', [], 'error sending request'],
  ])('%s shows "Failed to download update" with Retry for 30 s and never restarts', async (_, events, failure) => {
    const host = useFakeHost();
    downloadAnswers(host, events, { error: failure });
    host.answer('plugin:process|restart', null);
    const { UpdateService, notices, shown } = await withUpdate(host);

    await UpdateService.startDownload();
    expect(shown()).toEqual(['error: Failed to download update']);
    const failed = notices[notices.length - 1];
    expect(failed.options).toMatchObject({ description: failure, duration: 30_000, action: { label: 'Retry' } });
    await advance(10_000);
    expect(host.callsOf('plugin:process|restart')).toEqual([]);

    downloadAnswers(host, ALL_EVENTS);
    const timers = vi.getTimerCount();
    failed.options!.action.onClick();
    await until(() => vi.getTimerCount() > timers);
    expect(host.callsOf('plugin:updater|download_and_install')).toHaveLength(2);
    await advance(2000);
    await until(() => calls(host, 'plugin:process|restart') > 0);
    expect(host.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('no restart without "Finished", and "No update available" without an update', async () => {
    const host = useFakeHost();
    downloadAnswers(host, [{ event: 'Started', data: { contentLength: 0 } }]);
    const { UpdateService, shown } = await start(host);
    await UpdateService.startDownload();
    expect(shown()).toEqual(['error: No update available']);
    expect(host.callsOf('plugin:updater|download_and_install')).toEqual([]);

    host.answer('plugin:updater|check', UPDATE);
    await UpdateService.checkForUpdate(true);
    await UpdateService.startDownload();
    await advance(5000);
    expect(host.callsOf('plugin:process|restart')).toEqual([]);
  });

  it.each([
    ['restart refused', 'not permitted', 'not permitted'],
    ['a failure without a message', '', 'An error occurred during installation'],
  ])('%s: "Failed to install update" with Retry', async (_, failure, description) => {
    const host = useFakeHost();
    host.fail('plugin:process|restart', failure);
    const { UpdateService, notices, shown } = await start(host);
    await UpdateService.installUpdate();
    expect(shown()).toEqual(['error: Failed to install update']);
    const failed = notices[notices.length - 1];
    expect(failed.options).toMatchObject({ description, action: { label: 'Retry' } });
    host.answer('plugin:process|restart', null);
    failed.options!.action.onClick();
    await until(() => calls(host, 'plugin:process|restart') === 2);
  });
});
