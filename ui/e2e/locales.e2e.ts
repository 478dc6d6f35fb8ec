// The main window in each of its four languages, in the real engine with its real fonts: every
// sidebar label shows whole, Home's accessibility banners are the small ones with the hand, the
// guide's model rows mark the recommended one with a star alone, and the hotkey editor's hints go
// with their buttons. Screenshots of each for a person to look at:
// build/test-artifacts/e2e-locales-<locale>-<view>.png.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { programWindows } from './desktop';
import { artifactsDir, Program, writeJson } from './harness';

const LOCALES = [
  { locale: 'en', name: 'English', save: 'Save' },
  { locale: 'zh', name: '简体中文', save: '保存' },
  { locale: 'tw', name: '繁體中文', save: '儲存' },
  { locale: 'ja', name: '日本語', save: '保存' },
] as const;

let program: Program;

beforeAll(async () => {
  program = await Program.start({
    seed: ({ appData }) => {
      writeJson(join(appData, 'dk_onboarding.json'), { isCompleted: true, completedAt: 1 });
      writeJson(join(appData, 'dk_config.json'), {
        ui_locale: 'en',
        shortcuts: { pushTalk: { keys: ['Fn'], block: true }, toggleTalk: { keys: ['RightCmd'], block: true } },
      });
    },
  });
  await program.window('main');
  await program.waitFor('[data-testid="page-home"]', 30_000);
}, 120_000);

afterAll(async () => {
  await program?.stop();
});

const click = async (css: string) => (await program.waitFor(css)).click();
/** Lets entrance transitions end before a picture a person looks at. */
const rest = () => program.driver.sleep(400);
const xdo = (...args: (string | number)[]) => execFileSync('xdotool', args.map(String));

/**
 * Runs `body` in the page with `store`, the page's Pinia store of that id. Under the test's X server
 * accessibility is always granted: the banners' states are set in the store the banners follow.
 */
function withStore<T>(id: string, body: string): Promise<T> {
  return program.driver.executeScript<T>(
    `const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(arguments[0]);
     ${body}`,
    id,
  );
}

/** Chooses the interface language in Settings, as the user does. */
async function chooseLocale(locale: string, name: string): Promise<void> {
  await click('[data-testid="nav-entry"][data-page="settings"]');
  await click('[data-testid="settings-tab"][data-tab="system"]');
  await click('[data-testid="settings-tab-system"] [data-testid="locale-select"]');
  await (await program.driver.findElement(By.xpath(`//*[@data-testid="select-option"][normalize-space()="${name}"]`))).click();
  await program.driver.wait(async () => (await withStore<string>('config', 'return store.ui_locale')) === locale, 5_000, `the locale ${locale}`);
}

/** Sidebar labels that do not show whole: their text runs past their own box or their row's. */
const clippedLabels = () =>
  program.driver.executeScript<string[]>(
    `return [...document.querySelectorAll('[data-testid="sidebar"] button span')]
       .filter((label) => label.textContent.trim() !== '')
       .filter((label) => label.scrollWidth > label.clientWidth || label.scrollHeight > label.clientHeight
         || label.getBoundingClientRect().right > label.closest('button').getBoundingClientRect().right)
       .map((label) => label.textContent.trim())`,
  );

/** The tooltips on screen: the engine's own (X windows of their own) and the texts of the page's. */
async function tooltips(): Promise<{ engine: number; page: string[] }> {
  const ids = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).match(/^\s+0x[0-9a-f]+(?= )/gm) ?? [];
  const engine = ids.filter((id) => {
    try {
      return (
        /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(execFileSync('xprop', ['-id', id.trim(), '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' })) &&
        /IsViewable/.test(execFileSync('xwininfo', ['-id', id.trim()], { encoding: 'utf8' }))
      );
    } catch {
      return false; // gone meanwhile
    }
  }).length;
  const page = await program.driver.executeScript<string[]>(
    `return [...document.querySelectorAll('[data-testid="tooltip"]')]
       .filter((t) => t.getClientRects().length > 0)
       .map((t) => (t.querySelector('[role="tooltip"]') ?? t).textContent.trim())`,
  );
  return { engine, page };
}

describe.each(LOCALES)('the main window in $locale', ({ locale, name, save }) => {
  it('shows every sidebar label whole', async () => {
    await chooseLocale(locale, name);
    await rest();
    await program.screenshot(`locales-${locale}-settings`);
    expect(await clippedLabels()).toEqual([]);
  });

  it("shows Home's accessibility banners small, the warning with the hand", async () => {
    await click('[data-testid="nav-entry"][data-page="home"]');
    await withStore('permission', 'store.stopPolling(); store.accessibility = false;');
    const warning = await program.waitFor('[data-testid="accessibility-prompt"]');
    expect(await warning.getAttribute('data-size')).toBe('sm');
    expect(await warning.findElements(By.css('svg.lucide-hand'))).toHaveLength(1);
    await rest();
    await program.screenshot(`locales-${locale}-home-warning`);
    await withStore('permission', 'store.accessibility = true; store.accessibilityJustGranted = true;');
    const granted = await program.waitFor('[data-testid="accessibility-granted"]');
    expect(await granted.getAttribute('data-size')).toBe('sm');
    await rest();
    await program.screenshot(`locales-${locale}-home-granted`);
    await withStore('permission', 'store.accessibilityJustGranted = false;');
  });

  it("marks the guide's recommended model with a star alone", async () => {
    await withStore('onboarding', 'store.openDialog();');
    const badge = await program.waitFor('[data-step="model"] [data-testid="model-recommended"]');
    expect(await badge.getText()).toBe('');
    expect(await badge.findElements(By.css('svg.lucide-star'))).toHaveLength(1);
    await rest();
    await program.screenshot(`locales-${locale}-guide-models`);
    await withStore('onboarding', 'store.isDialogOpen = false;');
    await program.driver.wait(async () => (await program.driver.findElements(By.css('[data-testid="onboarding-dialog"]'))).length === 0, 5_000);
  });

  it("hints at the hotkey editor's save button beside it, and the hint goes with the button", async () => {
    await click('[data-testid="nav-entry"][data-page="settings"]');
    await click('[data-testid="settings-tab"][data-tab="record"]');
    const card = '[data-testid="shortcut-card"][data-shortcut-type="push-to-talk"]';
    await click(`${card} [data-testid="shortcut-edit"]`);
    const input = await program.waitFor(`${card} [data-testid="shortcut-input"]`);
    xdo('key', 'Control_L');
    await program.driver.wait(async () => (await input.getAttribute('value')) === 'Left Ctrl', 5_000, 'the key recorded');

    // The pointer comes to rest on the button, as a person's does.
    const window = programWindows().find((w) => w.width > 400)!;
    const button = await program.waitFor(`${card} [data-testid="shortcut-save"]`);
    const { x, y } = await program.driver.executeScript<{ x: number; y: number }>(
      'const r = arguments[0].getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };',
      button,
    );
    xdo('mousemove', window.x + x - 10, window.y + y);
    xdo('mousemove', window.x + x, window.y + y);
    let shown = await tooltips();
    for (const end = Date.now() + 10_000; !shown.page.includes(save); shown = await tooltips()) {
      if (Date.now() > end) throw new Error(`no hint "${save}" by the save button; on screen: ${JSON.stringify(shown)}`);
      await program.driver.sleep(200);
    }
    const screen = (view: string) =>
      execFileSync('import', ['-window', 'root', '-crop', `${window.width}x${window.height}+${window.x}+${window.y}`, join(artifactsDir, `e2e-locales-${locale}-${view}.png`)]);
    screen('hotkey-hint');
    expect(shown.engine).toBe(0);

    // Saved with a click and the hand's small shake after it: the clear button takes the save
    // button's place under the pointer.
    xdo('click', 1, 'mousemove_relative', '--', 1, 0);
    await program.waitFor(`${card} [data-testid="shortcut-clear"]`);
    await program.driver.sleep(1_500);
    screen('hotkey-saved');
    shown = await tooltips();
    expect(shown.engine).toBe(0);
    expect(shown.page).not.toContain(save);
  });
});
