// The correction dialog opened from a Home card in Chromium with the fake host.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { Journey } from './harness';

const APPDATA = '/home/tester/.local/share/zid.avedozidiri';
const MODEL = 'sensevoice-small.onnx';

let journey: Journey;

beforeAll(async () => {
  journey = await new Journey().start();
  const { host } = journey;
  host.fs.write(`${APPDATA}/dk_config.json`, JSON.stringify({ model_filename: MODEL }), true);
  host.fs.allocate(`${APPDATA}/models/${MODEL}`, 182_278_688);
  host.fs.write(`${APPDATA}/dk_onboarding.json`, JSON.stringify({ isCompleted: true, completedAt: 1 }));
  const at = Date.parse('2026-12-01T09:30:00Z');
  host.fs.write(
    `${APPDATA}/dk_recordings.json`,
    JSON.stringify([
      {
        id: 'r1', createdAt: at, result: 'so um the meeting is moved to thursday at ten', aiContent: 'The meeting is moved to Thursday at ten.',
        segments: [
          { index: 0, text: 'so um the meeting is moved ', start_ms: 0, end_ms: 1400 },
          { index: 1, text: 'to thursday at ten', start_ms: 1400, end_ms: 2600 },
        ],
        saveAudio: true, fileSize: 44, duration: 2600,
      },
    ]),
  );
  host.fs.write(`${APPDATA}/recordings/r1.wav`, 'RIFF', true);
  host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
  host.answer('plugin:listener|load_model', null);
  host.answer('plugin:keyhook|start_listen', null);
});

afterAll(async () => {
  await journey?.stop();
});

it('opens the correction dialog from a Home card; a failed correction is a toast and close works again', async () => {
  const { page, errors } = await journey.open('main', '/app/new');
  const card = page.getByTestId('history-item').first();
  await card.waitFor();
  await card.hover();
  await card.locator('[data-action="correction"]').click();
  const dialog = page.getByTestId('correction-dialog');
  await dialog.waitFor();
  expect(await dialog.getByTestId('original-content').innerText()).toBe('so um the meeting is moved to thursday at ten');
  expect(await dialog.getByTestId('correction-result').innerText()).toBe('The meeting is moved to Thursday at ten.');
  expect(await dialog.locator('[data-action="correct"]').innerText()).toBe('Re-correct');
  await dialog.locator('[data-action="play-file"]').waitFor();
  await journey.screenshot(page, 'correction-dialog');

  // The built-in settings have no key: the request fails before any traffic.
  await dialog.locator('[data-action="correct"]').click();
  await page.getByText(/^AI correction failed: /).waitFor();
  expect(journey.host.callsOf('plugin:http|fetch')).toEqual([]);
  await journey.screenshot(page, 'correction-failed');
  await dialog.locator('[data-action="close"]').click();
  await expect.poll(() => dialog.count()).toBe(0);
  expect(await card.getByTestId('item-text').innerText()).toBe('The meeting is moved to Thursday at ten.');
  expect(errors).toEqual([]);
});
