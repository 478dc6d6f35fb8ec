// Updates and looks in Chromium with the fake host: the update notice on the About page, light and
// dark mode, and colour themes chosen in the settings file.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { APPDATA, CONFIG_FILE } from '../testing/vitest/fixtures';
import { Journey } from './harness';

let journey: Journey;

beforeAll(async () => {
  journey = await new Journey().start();
  // A returning user: the first-use guide is done and every permission is granted.
  journey.host.fs.write(`${APPDATA}/dk_onboarding.json`, '{"isCompleted": true}', true);
  journey.host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
  journey.host.answer('plugin:keyhook|start_listen', null);
});

afterAll(async () => {
  await journey?.stop();
});

/** The root's value of a colour custom property. */
const rootValue = (page: Page, property: string) =>
  page.evaluate((p) => getComputedStyle(document.documentElement).getPropertyValue(p).trim(), property);

const themeFetches = (page: Page) => {
  const seen: string[] = [];
  page.on('request', (r) => {
    const found = /\/assets\/([a-z-]+)-[\w-]{8}\.js$/.exec(new URL(r.url()).pathname);
    if (found && ['default', 'nature', 'bubblegum', 'claude'].includes(found[1])) seen.push(found[1]);
  });
  return seen;
};

describe('updates', () => {
  it('"Check for Updates" on the About page shows the notice with inert release notes; Cancel keeps the update offered', async () => {
    journey.host.answer('plugin:updater|check', {
      rid: 1,
      currentVersion: '1.4.4',
      version: '1.5.0',
      date: '2026-12-01T09:00:00Z',
      body: '<h3>What is new</h3><ul><li>Faster start</li><li>Fewer <b>typos</b></li></ul><img src="https://example.invalid/x.png" onerror="window.__pwned=1"><script>window.__pwned=2</script>',
      rawJson: {},
    });
    const { page, errors } = await journey.open('main', '/app/new');
    await page.getByTestId('nav-entry').nth(3).click();
    await page.getByTestId('about-check-update').click();
    const notice = page.getByTestId('update-toast');
    await notice.waitFor();
    expect(await page.getByTestId('update-toast-title').innerText()).toMatch(/^New Version Found v1\.5\.0 \(.+\)$/);
    expect(await notice.locator('img, script, [onerror]').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    const checks = journey.host.callsOf('plugin:updater|check');
    expect(checks[checks.length - 1].args.headers).toHaveLength(2);
    await page.waitForTimeout(500);
    await journey.screenshot(page, 'updates-notice');

    await page.getByTestId('update-toast-cancel').click();
    await notice.waitFor({ state: 'detached' });
    expect(await page.getByTestId('about-new-version').innerText()).toBe('Version 1.5.0 is available');
    await page.getByTestId('about-update').click();
    await notice.waitFor();
    expect(journey.host.callsOf('plugin:updater|check')).toHaveLength(checks.length);
    expect(journey.host.calls.filter((c) => c.refused)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('appearance', () => {
  it.each([
    ['light', 'default', '#ffffff', '#171717'],
    ['dark', 'default', '#0a0a0a', '#e5e5e5'],
    ['light', 'nature', '#f8f5f0', '#2e7d32'],
    ['dark', 'bubblegum', '#12242e', '#fbe2a7'],
  ] as const)('%s mode with the %s colours', async (scheme, theme, background, primary) => {
    journey.host.fs.write(CONFIG_FILE, JSON.stringify({ color_theme: theme }), true);
    const { page, errors } = await journey.open('main', '/app/new');
    await page.emulateMedia({ colorScheme: scheme });
    const fetched = themeFetches(page);
    await page.reload();
    await page.getByTestId('page-home').waitFor();
    await expect.poll(() => rootValue(page, '--background')).toBe(background);
    expect(await rootValue(page, '--primary')).toBe(primary);
    expect(await page.evaluate(() => [...document.documentElement.classList].filter((c) => c === 'light' || c === 'dark'))).toEqual([scheme]);
    // Style elements added later by components may follow it; none is a colour theme's.
    expect(await page.evaluate(() => [...document.head.querySelectorAll('style')].map((e) => e.id).filter(Boolean))).toEqual(['color-theme-style']);
    expect(await page.locator('#color-theme-style').count()).toBe(1);
    expect(fetched).toEqual([theme]);
    await page.waitForTimeout(400);
    await journey.screenshot(page, `appearance-${scheme}-${theme}`);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('the indicator keeps the light values whatever the system prefers, in the chosen colour theme', async () => {
    journey.host.fs.write(`${APPDATA}/dk_config.json`, JSON.stringify({ color_theme: 'nature' }), true);
    const { page, errors } = await journey.open('indicator', '/indicator?type=push-to-talk&subtitle=false', { width: 280, height: 34 });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.reload();
    await page.getByTestId('indicator-root').waitFor({ state: 'attached' });
    await expect.poll(() => rootValue(page, '--primary')).toBe('#2e7d32');
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false);
    // The main windows of the tests before are closed: the indicator's requests to them go nowhere.
    expect(errors.filter((e) => !e.includes('has been closed'))).toEqual([]);
    await page.close();
  });
});
