import { afterEach, describe, expect, it, vi } from 'vitest';
import type { App } from 'vue';
import { APPDATA, freshWindow, settle } from '../testing/vitest/fixtures';
import { useFakeHost } from '../testing/vitest/page-host';

let app: App | null = null;

async function start() {
  document.body.innerHTML = '<div id="app"></div>';
  await freshWindow();
  const { startApp } = await import('./startup');
  app = await startApp('#app');
  await startedWhole();
  return app;
}

/**
 * Until what the start-up loads on its own has arrived: a test that ends earlier leaves it to call
 * the next test's host, and the next test's fresh import of the start-up waiting on it.
 */
async function startedWhole() {
  // The colour theme's style text is a chunk of its own, loaded before the rest of the start-up.
  const { useColorStore } = await import('./stores/color');
  await vi.waitFor(() => expect(useColorStore().isInitialized).toBe(true), { timeout: 15_000 });
  // The main window's first page is a chunk of its own too.
  if (document.querySelector('[data-testid="main-layout"]'))
    await vi.waitFor(() => expect(document.querySelector('[data-testid="page-home"]')).not.toBeNull(), { timeout: 15_000 });
  await settle();
}

afterEach(() => {
  app?.unmount();
  app = null;
});

const index = (list: string[], item: string) => {
  const i = list.indexOf(item);
  expect(i, item).toBeGreaterThanOrEqual(0);
  return i;
};

describe('start-up', () => {
  // First: the main window's lazily loaded pages, still arriving after a test, must not hold up
  // the indicator's fresh import of the start-up.
  it('in the indicator window shows only the indicator and leaves the main window\'s services alone', async () => {
    const host = useFakeHost({ label: 'indicator', path: '/indicator?type=push-to-talk&subtitle=false' });
    await start();
    await vi.waitFor(() => expect(document.querySelector('[data-testid="indicator-root"]')).not.toBeNull(), { timeout: 15_000 });
    expect(document.querySelector('[data-testid="main-layout"]')).toBeNull();
    expect(host.isListening('menu:open-settings')).toBe(false);
    expect(host.callsOf('plugin:windows|window_set_dock_visibility')).toEqual([]);
    expect(host.callsOf('plugin:trayv2|set_locale')).toHaveLength(1); // every window announces its locale
  });

  it('runs its steps in order, then mounts the main window and listens to the menu', async () => {
    const host = useFakeHost();
    const log = vi.spyOn(console, 'log');
    await start();
    const cmds = host.commands();
    const steps = [
      'plugin:misc|get_app_info',
      'plugin:path|resolve_directory',
      'plugin:fs|exists',
      'plugin:trayv2|set_locale',
      'plugin:event|listen',
      'plugin:windows|window_set_dock_visibility',
    ].map((c) => index(cmds, c));
    expect(steps).toEqual([...steps].sort((a, b) => a - b));
    expect(host.callsOf('plugin:fs|exists')[0].args.path).toBe(`${APPDATA}/dk_config.json`);
    expect(log.mock.calls.map((c) => c[0]).filter((m) => String(m).startsWith('app '))).toEqual([
      'app start:process.env',
      'app start:appInfoStore',
      'app mounted',
    ]);
    for (const event of ['menu:open-settings', 'menu:check-update', 'menu:show-about']) expect(host.isListening(event, 'main')).toBe(true);
    expect(host.callsOf('plugin:windows|window_set_dock_visibility')[0].args).toEqual({ window: { type: 'main' }, visible: true });
    expect(document.querySelector('[data-testid="main-layout"]')).not.toBeNull();
    expect(host.calls.filter((c) => c.refused)).toEqual([]);
  });

  it('tells once, in the main window only, that API keys cannot be kept without a keyring', async () => {
    const keyFile = JSON.stringify({
      aiCorrection: { providers: [{ provider: 'OpenAI', apiKey: 'sk-in-file' }, { provider: 'DeepSeek', apiKey: '' }] },
    });
    const notices = () =>
      [...document.querySelectorAll('[data-sonner-toast]')].filter((t) => t.textContent?.includes('API keys cannot be kept'));
    for (const label of ['indicator', 'main']) {
      const host = useFakeHost(label === 'main' ? {} : { label, path: '/indicator?type=push-to-talk&subtitle=false' });
      host.answer('plugin:credentials|set', false).answer('plugin:credentials|get', null);
      host.fs.write(`${APPDATA}/dk_config.json`, keyFile, true);
      await start();
      if (label === 'indicator') {
        expect(notices()).toHaveLength(0);
        app!.unmount();
        continue;
      }
      await vi.waitFor(() => expect(notices()).toHaveLength(1));
      const { useConfigStore } = await import('./stores/config');
      useConfigStore().aiCorrection.providers[1].apiKey = 'sk-typed';
      await settle();
      expect(host.callsOf('plugin:credentials|set').map((c) => c.args.provider)).toEqual(['OpenAI', 'DeepSeek']);
      expect(notices()).toHaveLength(1);
    }
  });

  it.each([
    { who: 'a first run', onboarding: undefined, guide: true },
    { who: 'a returning user', onboarding: '{"isCompleted": true}', guide: false },
  ])('mounts the first frame complete for $who: Home, with the guide over it only when it is due', async ({ onboarding, guide }) => {
    const host = useFakeHost();
    if (onboarding) host.fs.write(`${APPDATA}/dk_onboarding.json`, onboarding, true);
    document.body.innerHTML = '<div id="app"></div>';
    await freshWindow();
    const { startApp } = await import('./startup');
    app = await startApp('#app');
    // Read before any later task: what the page holds now is what its first frame paints.
    expect({
      home: document.querySelector('[data-testid="page-home"]') !== null,
      guide: document.querySelector('[data-testid="onboarding-dialog"]') !== null,
    }).toEqual({ home: true, guide });
    await startedWhole();
  });

  it('stops at a failing get_app_info: nothing else is asked and the window stays empty', async () => {
    const host = useFakeHost();
    host.fail('plugin:misc|get_app_info', 'misc unavailable');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    document.body.innerHTML = '<div id="app"></div>';
    await freshWindow();
    const { startApp } = await import('./startup');
    await expect(startApp('#app')).rejects.toBe('misc unavailable');
    await settle();
    expect(host.commands()).toEqual(['plugin:misc|get_app_info']);
    expect(document.getElementById('app')!.innerHTML).toBe('');
  });

  it('stops the hotkey engine when accessibility is withdrawn; granting it again does not restart it', async () => {
    const host = useFakeHost();
    const status = { microphone: true, systemAudio: true, accessibility: true };
    host.on('plugin:permissions|get_all_permissions_status', async () => ({ ...status }));
    host.answer('plugin:keyhook|start_listen', null).answer('plugin:keyhook|stop_listen', null);
    const warn = vi.spyOn(console, 'warn');
    await start();
    const { ShortcutService } = await import('./services/shortcut-service');
    const { usePermissionStore } = await import('./stores/permission');
    expect(ShortcutService.getInitialized()).toBe(true);
    expect(host.isListening('plugin:keyhook:key-event-payload', 'main')).toBe(true);

    status.accessibility = false;
    await usePermissionStore().checkAllPermissions(); // what the next poll finds
    await settle();
    expect(host.commands().filter((c) => c.startsWith('plugin:keyhook|'))).toEqual(['plugin:keyhook|start_listen', 'plugin:keyhook|stop_listen']);
    expect(ShortcutService.getInitialized()).toBe(false);
    expect(host.isListening('plugin:keyhook:key-event-payload', 'main')).toBe(false);
    expect(warn).toHaveBeenCalledWith('🔒 Accessibility permission revoked, stopping shortcut service');

    status.accessibility = true;
    await usePermissionStore().checkAllPermissions();
    await settle();
    expect(host.callsOf('plugin:keyhook|start_listen')).toHaveLength(1);
    expect(document.querySelector('[data-testid="accessibility-granted"]')).not.toBeNull();
  });

  it('follows the menu events: settings keeps the last tab, about and update show the About page', async () => {
    const host = useFakeHost();
    await start();
    const { useUiStore } = await import('./stores/ui');
    const ui = useUiStore();
    ui.settingsTab = 'system';
    await host.emit('menu:open-settings');
    await settle();
    expect([ui.currentPage, ui.settingsTab]).toEqual(['settings', 'system']);
    expect(host.callsOf('plugin:windows|window_show').at(-1)?.args).toEqual({ window: { type: 'main' }, query: null });
    await host.emit('menu:show-about');
    expect(ui.currentPage).toBe('about');
    ui.navigateTo('home');
    await host.emit('menu:check-update');
    expect(ui.currentPage).toBe('about');

    // A page without an entry and a slot: nothing shown, no highlight.
    ui.navigateTo('url-transcribe');
    await settle();
    const shown = [...document.querySelectorAll<HTMLElement>('[data-page-slot]')].filter((e) => e.style.display !== 'none');
    expect(shown).toEqual([]);
    expect(document.querySelector<HTMLElement>('[data-testid="nav-highlight"]')!.style.display).toBe('none');
  });

  it('shows the update dot on About until the About page is opened, and again for a newer update', async () => {
    useFakeHost();
    await start();
    const { useAppInfoStore } = await import('./stores/appinfo');
    const info = useAppInfoStore();
    const dot = () => document.querySelector('[data-testid="update-badge"]');
    info.setUpdateInfo({ version: '1.5.0' });
    await settle();
    expect(dot()).not.toBeNull();
    document.querySelector<HTMLButtonElement>('[data-testid="nav-entry"][data-page="about"]')!.click();
    await settle();
    expect(dot()).toBeNull();
    info.setUpdateInfo({ version: '1.6.0' });
    await settle();
    expect(dot()).not.toBeNull();
  });

  it('draws the title bar by platform: empty on macOS, name and window buttons on Windows', async () => {
    useFakeHost();
    await start();
    expect(document.querySelector('[data-testid="titlebar"]')!.textContent!.trim()).toBe('');
    expect(document.querySelector('[data-testid="sidebar-header"]')).not.toBeNull();
    app!.unmount();

    const host = useFakeHost({ appInfo: { platform: 'windows' } });
    await start();
    const bar = document.querySelector('[data-testid="titlebar"]')!;
    expect(bar.textContent).toContain('Dorrinkale');
    const maximize = bar.querySelector<HTMLButtonElement>('[data-testid="window-maximize"]')!;
    maximize.click();
    await settle();
    await host.emit('plugin:windows:window-state-changed', { window: { type: 'main' }, is_maximized: true, is_fullscreen: false, is_minimized: false });
    await settle();
    maximize.click();
    await settle();
    expect(host.commands().filter((c) => /window_(un)?maximize$/.test(c))).toEqual([
      'plugin:windows|window_maximize',
      'plugin:windows|window_unmaximize',
    ]);
  });
});
