import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshWindow, settle } from '../../testing/vitest/fixtures';
import type { FakeHost } from '../../testing/host/fake-host';
import { useFakeHost } from '../../testing/vitest/page-host';

const STATUS = 'plugin:permissions|get_all_permissions_status';
type Status = { microphone: boolean; systemAudio: boolean; accessibility: boolean };
const status = (microphone: boolean, systemAudio: boolean, accessibility: boolean): Status => ({ microphone, systemAudio, accessibility });

async function permissionStore(platform = 'macos') {
  await freshWindow();
  const { useAppInfoStore } = await import('@/stores/appinfo');
  await useAppInfoStore().init();
  const { usePermissionStore } = await import('@/stores/permission');
  return usePermissionStore();
}

/** The host answers the status query with whatever `current` holds at the time. */
function answering(host: FakeHost, initial: Status) {
  const state = { current: initial };
  host.on(STATUS, () => state.current);
  return state;
}

/** One 2 s tick of the polling timer, then the page's pending answers. */
async function tick() {
  vi.advanceTimersByTime(2000);
  await settle();
}

afterEach(() => {
  vi.useRealTimers();
});

describe('permission store', () => {
  it('grant and revoke while running raise and lower accessibilityJustGranted; a grant before start does not', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = useFakeHost();
    const answer = answering(host, status(true, false, false));
    const store = await permissionStore();
    await store.init();
    expect(store.allPermissions).toEqual(status(true, false, false));
    expect(store.shouldShowAccessibilityPrompt).toBe(true);
    expect(store.hasAllRequiredPermissions).toBe(false);

    const steps: [Status, { justGranted: boolean; prompt: boolean; all: boolean }][] = [
      [status(true, false, true), { justGranted: true, prompt: false, all: true }],
      [status(true, true, true), { justGranted: true, prompt: false, all: true }], // nothing clears it but a loss
      [status(true, true, false), { justGranted: false, prompt: true, all: false }],
      [status(false, true, true), { justGranted: true, prompt: false, all: false }],
    ];
    for (const [next, expected] of steps) {
      answer.current = next;
      await tick();
      expect(store.allPermissions).toEqual(next);
      expect({ justGranted: store.accessibilityJustGranted, prompt: store.shouldShowAccessibilityPrompt, all: store.hasAllRequiredPermissions }).toEqual(expected);
    }
    expect(host.callsOf(STATUS)).toHaveLength(1 + steps.length);

    store.destroy();
    await tick();
    expect(host.callsOf(STATUS)).toHaveLength(1 + steps.length);

    // Granted before the interface started: no restart banner.
    const again = useFakeHost();
    answering(again, status(true, true, true));
    const fresh = await permissionStore();
    await fresh.init();
    await tick();
    expect(fresh.accessibilityJustGranted).toBe(false);
    expect(fresh.shouldShowAccessibilityPrompt).toBe(false);
    fresh.destroy();
  });

  it('elsewhere than macOS asks nothing, runs no timer and grants everything', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = useFakeHost({ appInfo: { platform: 'windows' } });
    const store = await permissionStore();
    await store.init();
    await tick();
    expect(host.commands().filter((c) => c.startsWith('plugin:permissions|'))).toEqual([]);
    expect(store._pollingIntervalId).toBeNull();
    expect([store.hasMicrophonePermission, store.hasSystemAudioPermission, store.hasAccessibilityPermission, store.hasAllRequiredPermissions]).toEqual([true, true, true, true]);
    expect([store.shouldShowMicrophonePrompt, store.shouldShowSystemAudioPrompt, store.shouldShowAccessibilityPrompt]).toEqual([false, false, false]);
  });

  it('a failing query keeps the last values and is logged', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = useFakeHost();
    answering(host, status(true, true, true));
    const store = await permissionStore();
    await store.init();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.fail(STATUS, 'boom');
    await tick();
    expect(store.allPermissions).toEqual(status(true, true, true));
    expect(store.accessibilityJustGranted).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to check permissions:', 'boom');
    store.destroy();
  });

  it('skips a tick while the previous query is still unanswered, so a late answer cannot undo a newer one', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = useFakeHost();
    answering(host, status(true, true, true));
    const store = await permissionStore();
    await store.init();

    let release!: (value: Status) => void;
    host.on(STATUS, () => new Promise<Status>((resolve) => (release = resolve)));
    await tick(); // a slow query starts
    await tick(); // skipped
    await tick(); // skipped
    expect(host.callsOf(STATUS)).toHaveLength(2);
    release(status(true, true, false));
    await settle();
    expect(store.accessibility).toBe(false);
    answering(host, status(true, true, true));
    await tick();
    expect(host.callsOf(STATUS)).toHaveLength(3);
    expect(store.accessibility).toBe(true);
    expect(store.accessibilityJustGranted).toBe(true);
    store.destroy();
  });

  it('requests ask, look again at once and answer the permission asked for; failures answer false', async () => {
    const host = useFakeHost();
    const answer = answering(host, status(false, false, false));
    const store = await permissionStore();
    await store.init();
    store.stopPolling();
    const cases = [
      { command: 'request_microphone_permission', run: () => store.requestMicrophonePermission(), after: status(true, false, false), log: 'Failed to request microphone permission:' },
      { command: 'request_system_audio_permission', run: () => store.requestSystemAudioPermission(), after: status(true, true, false), log: 'Failed to request system audio permission:' },
      { command: 'request_accessibility_permission', run: () => store.requestAccessibilityPermission(), after: status(true, true, true), log: 'Failed to request accessibility permission:' },
    ];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const { command, run, after, log } of cases) {
      host.on(`plugin:permissions|${command}`, () => {
        answer.current = after;
        return true;
      });
      expect(await run()).toBe(true);
      host.fail(`plugin:permissions|${command}`, 'refused');
      expect(await run()).toBe(false);
      expect(error).toHaveBeenCalledWith(log, 'refused');
    }
    for (const name of ['microphone', 'system_audio', 'accessibility']) host.fail(`plugin:permissions|open_${name}_settings`, 'no pane');
    await store.openMicrophoneSettings();
    await store.openSystemAudioSettings();
    await store.openAccessibilitySettings();
    expect(error.mock.calls.map((c) => c[0]).slice(-3)).toEqual([
      'Failed to open microphone settings:',
      'Failed to open system audio settings:',
      'Failed to open accessibility settings:',
    ]);
  });
});
