import { describe, expect, it } from 'vitest';
import { freshWindow } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

describe('appinfo store', () => {
  it('loads once, and shows the update dot again for each newly found update', async () => {
    const host = useFakeHost({ appInfo: { platform: 'windows', os_locale: 'ja-JP' } });
    await freshWindow();
    const { useAppInfoStore } = await import('./appinfo');
    const info = useAppInfoStore();
    await info.init();
    await info.init();
    expect(host.callsOf('plugin:misc|get_app_info')).toHaveLength(1);
    expect([info.platform, info.os_locale, info.version, info.isWindows, info.isMac]).toEqual(['windows', 'ja-JP', '1.4.4', true, false]);

    info.setUpdateInfo({ version: '1.5.0' });
    expect(info.showUpdateBadge).toBe(true);
    info.markUpdateBadgeSeen();
    expect(info.showUpdateBadge).toBe(false);
    info.setUpdateInfo({ version: '1.6.0' });
    expect(info.showUpdateBadge).toBe(true);
    info.clearUpdateInfo();
    expect([info.hasUpdate, info.pendingUpdate, info.showUpdateBadge]).toEqual([false, null, false]);
  });
});
