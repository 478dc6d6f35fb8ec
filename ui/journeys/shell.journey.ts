// The main window's shell and the indicator's window in Chromium with the fake host.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Journey } from './harness';

let journey: Journey;

beforeAll(async () => {
  journey = await new Journey().start();
  // A returning user: the first-use guide is done and every permission is granted.
  journey.host.fs.write('/home/tester/.local/share/zid.avedozidiri/dk_onboarding.json', '{"isCompleted": true}', true);
  journey.host.answer('plugin:autostart|is_enabled', false);
  // The hotkey engine starts with the main window.
  journey.host.answer('plugin:keyhook|start_listen', null);
  journey.host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
});

afterAll(async () => {
  await journey?.stop();
});

describe('main window', () => {
  it('lists the pages in order and switches between them, keeping each page once shown', async () => {
    const { page, errors } = await journey.open('main', '/app/new');
    const entries = page.getByTestId('nav-entry');
    await expect.poll(() => entries.count(), { timeout: 10_000 }).toBe(4);
    expect(await entries.allInnerTexts()).toEqual(['Voice Dictation', 'Transcribe Files', 'Settings', 'About']);
    const tops = await entries.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
    expect(tops.slice(1).map((top, i) => top - tops[i])).toEqual([48, 48, 48]);
    await page.getByTestId('page-home').waitFor();
    await page.waitForTimeout(300);
    await journey.screenshot(page, 'shell-home');

    const highlightTop = () => page.getByTestId('nav-highlight').evaluate((e) => Math.round(e.getBoundingClientRect().top));
    await entries.nth(2).click();
    await page.getByTestId('page-settings').waitFor();
    await page.locator('[data-testid="settings-tab"][data-tab="system"]').click();
    await page.getByTestId('settings-tab-system').waitFor();
    await page.getByTestId('page-settings').evaluate((e) => ((e as HTMLElement).dataset.mark = 'first-visit'));
    await expect.poll(highlightTop).toBe(tops[2]);

    await entries.nth(0).click();
    await expect.poll(() => page.getByTestId('page-settings').isVisible()).toBe(false);
    expect(await page.getByTestId('page-home').isVisible()).toBe(true);
    await expect.poll(highlightTop).toBe(tops[0]);

    await entries.nth(2).click();
    await page.getByTestId('settings-tab-system').waitFor();
    expect(await page.locator('[data-testid="settings-tab"][aria-selected="true"]').getAttribute('data-tab')).toBe('system');
    expect(await page.getByTestId('page-settings').getAttribute('data-mark')).toBe('first-visit');
    await page.waitForTimeout(300);
    await journey.screenshot(page, 'shell-settings');

    journey.host.answer('plugin:opener|open_url', null);
    await page.getByTestId('help-menu').click();
    await page.getByRole('menuitem', { name: 'Help Center' }).click();
    await expect.poll(() => journey.host.callsOf('plugin:opener|open_url').length).toBe(1);
    expect(journey.host.callsOf('plugin:opener|open_url')[0].args.url).toMatch(/^https:\/\/[^/]+\/help\?utm_source=app$/);

    await entries.nth(3).click();
    await page.getByTestId('page-about').waitFor();
    await page.waitForTimeout(300);
    await journey.screenshot(page, 'shell-about');
    expect(journey.host.calls.filter((c) => c.refused)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('indicator window', () => {
  it('shows only the indicator root, on a transparent page, whatever its query', async () => {
    const { page, errors } = await journey.open('indicator', '/indicator?type=push-to-talk&subtitle=false', { width: 280, height: 34 });
    await page.getByTestId('indicator-root').waitFor({ state: 'attached' });
    expect(await page.getByTestId('main-layout').count()).toBe(0);
    expect(await page.getByTestId('sidebar').count()).toBe(0);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe('rgba(0, 0, 0, 0)');
    expect(journey.host.commands('indicator')).toContain('plugin:trayv2|set_locale');
    expect(errors).toEqual([]);
  });
});
