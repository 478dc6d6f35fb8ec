// A first run from an empty home: the guide opens over the main window, a model is downloaded
// through it, permissions are granted, and "Start Now" lands on Home.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Journey } from './harness';

const APPDATA = '/home/tester/.local/share/zid.avedozidiri';
const MEDIUM = { filename: 'sense-voice-medium.onnx', size: 239_233_841 };
const STATUS = 'plugin:permissions|get_all_permissions_status';

let journey: Journey;

beforeAll(async () => {
  journey = await new Journey().start();
});

afterAll(async () => {
  await journey?.stop();
});

it('a first run walks the guide: model, permissions, shortcuts, done, then Home', async () => {
  const { host } = journey;
  const permissions = { microphone: false, systemAudio: false, accessibility: false };
  host.on(STATUS, () => ({ ...permissions }));
  host.answer('plugin:permissions|request_microphone_permission', null);
  let finish!: () => void;
  const downloaded = new Promise<void>((resolve) => (finish = resolve));
  host.on('plugin:misc|download_file', async (args, call) => {
    const channel = host.channel(args.onProgress, call.window);
    await channel.send({ downloaded: 0, total: MEDIUM.size, progress: 0 });
    await channel.send({ downloaded: Math.round(MEDIUM.size * 0.42), total: MEDIUM.size, progress: 42 });
    await downloaded;
    host.fs.allocate(args.filePath, MEDIUM.size);
    await channel.send({ downloaded: MEDIUM.size, total: MEDIUM.size, progress: 100 });
    return args.filePath;
  });

  const { page, errors } = await journey.open('main', '/app/new');
  const dialog = page.getByTestId('onboarding-dialog');
  await dialog.waitFor();
  const next = page.getByTestId('onboarding-next');
  const onStep = (name: string) => page.locator(`[data-testid="onboarding-step"][data-step="${name}"]`).waitFor();
  await onStep('model');
  expect(await next.isDisabled()).toBe(true);
  await page.waitForTimeout(600);
  await journey.screenshot(page, 'onboarding-1-model');

  await page.locator('[data-model="sense-voice-medium.onnx"] [data-testid="model-download"]').click();
  await page.locator('[data-model="sense-voice-medium.onnx"] [data-testid="model-progress"]').getByText('42%').waitFor();
  await journey.screenshot(page, 'onboarding-1-model-downloading');
  finish();
  await page.locator('[data-model="sense-voice-medium.onnx"][data-selected="true"]').waitFor();
  await expect.poll(() => next.isEnabled()).toBe(true);

  await next.click();
  await onStep('permissions');
  expect(await next.isDisabled()).toBe(true);
  await page.locator('[data-permission="microphone"] [data-testid="permission-card-request"]').click();
  Object.assign(permissions, { microphone: true, accessibility: true }); // the user allows both
  await expect.poll(() => next.isEnabled(), { timeout: 5000 }).toBe(true); // the next 2 s check
  await page.waitForTimeout(400);
  await journey.screenshot(page, 'onboarding-2-permissions');

  await next.click();
  await onStep('shortcuts');
  await page.waitForTimeout(400);
  await journey.screenshot(page, 'onboarding-3-shortcuts');

  await next.click();
  await onStep('done');
  await page.getByTestId('confetti').waitFor({ state: 'attached' });
  const opacity = (selector: string) => page.locator(selector).evaluate((e) => getComputedStyle(e).opacity);
  await expect.poll(() => opacity('[data-step="done"]'), { timeout: 15_000 }).toBe('1');
  await expect.poll(() => opacity('.onboarding-ready'), { timeout: 15_000 }).toBe('1');
  await journey.screenshot(page, 'onboarding-4-done');

  await page.getByTestId('onboarding-start').click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByTestId('page-home').waitFor();
  await journey.screenshot(page, 'onboarding-home');
  expect(JSON.parse(host.fs.readText(`${APPDATA}/dk_onboarding.json`))).toMatchObject({ isCompleted: true });
  expect(JSON.parse(host.fs.readText(`${APPDATA}/dk_config.json`))).toMatchObject({ model_filename: MEDIUM.filename });
  expect(host.callsOf('plugin:misc|download_file')[0].args.url).toMatch(/\/api\/downloads\/sense-voice-medium\.onnx\?type=model$/);
  expect(host.calls.filter((c) => c.refused)).toEqual([]);
  expect(errors).toEqual([]);
}, 120_000);
