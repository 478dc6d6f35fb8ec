// The file-transcription page in Chromium with the fake host: files dropped and picked, a batch with
// progress, the result dialog's SubRip export, and a drop while another page is shown.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Journey } from './harness';

const HOME = '/home/tester';
const APPDATA = `${HOME}/.local/share/zid.avedozidiri`;
const MODEL = 'sensevoice-small.onnx';

let journey: Journey;

beforeAll(async () => {
  journey = await new Journey().start();
  const { host } = journey;
  host.fs.write(
    `${APPDATA}/dk_config.json`,
    JSON.stringify({ model_filename: MODEL, shortcuts: { pushTalk: { keys: ['Fn'] }, toggleTalk: { keys: ['RightCmd'] } } }),
    true,
  );
  host.fs.allocate(`${APPDATA}/models/${MODEL}`, 182_278_688);
  host.fs.write(`${APPDATA}/dk_onboarding.json`, JSON.stringify({ isCompleted: true, completedAt: 1 }));
  for (const name of ['meeting.mp3', 'talk.final.mp4', 'voice.wav']) host.fs.write(`${HOME}/${name}`, 'x'.repeat(4096));
  host.answer('plugin:transcriber|unload_model', null);
  host.answer('plugin:permissions|get_all_permissions_status', { microphone: true, systemAudio: true, accessibility: true });
  host.answer('plugin:listener|load_model', null);
  host.answer('plugin:keyhook|start_listen', null);
  host.answer('plugin:clipboard-manager|write_text', null);
  host.on('plugin:transcriber|transcribe', async (args, call) => {
    const name = String(args.filePath).split('/').pop();
    const segments = [
      { start_ms: 0, end_ms: 1500, text: `${name}, part one.` },
      { start_ms: 1500, end_ms: 3_723_004, text: 'Part two!' },
    ];
    for (const progress of [25, 50, 75, 100]) {
      const shown = segments.slice(0, progress < 75 ? 1 : 2);
      await call.host.emit('plugin:transcriber:transcription-event', {
        Progress: { id: args.id, progress, current_text: shown.map((s) => s.text).join(''), segments: shown, is_final: false },
      });
      await new Promise((r) => setTimeout(r, 60));
    }
    return { id: args.id, text: segments.map((s) => s.text).join(''), duration_ms: 3_723_004, segments };
  });
});

afterAll(async () => {
  await journey?.stop();
});

describe('file transcription', () => {
  it('adds, transcribes and exports SubRip; a drop on another page still lands in the queue', async () => {
    const { host } = journey;
    const { page, errors } = await journey.open('main', '/app/new');
    const entries = page.getByTestId('nav-entry');
    await entries.nth(1).click();
    await page.getByTestId('page-file-transcribe').waitFor();
    await page.getByTestId('active-empty').waitFor();
    await journey.screenshot(page, 'files-empty');

    host.answer('plugin:dialog|open', [`${HOME}/meeting.mp3`, `${HOME}/talk.final.mp4`]);
    await page.locator('[data-action="add-files"]').click();
    await expect.poll(() => page.getByTestId('active-task').count()).toBe(2);
    await host.emitTo('main', 'tauri://drag-over', { position: { x: 300, y: 300 } });
    await page.getByTestId('drop-overlay').waitFor();
    await journey.screenshot(page, 'files-drop-overlay');
    await host.emitTo('main', 'tauri://drag-drop', { paths: [`${HOME}/notes.docx`], position: { x: 300, y: 300 } });
    await page.getByText('Unsupported format: docx').waitFor();
    expect(await page.getByTestId('active-task').getByTestId('task-name').allInnerTexts()).toEqual(['talk.final.mp4', 'meeting.mp3']);
    await journey.screenshot(page, 'files-queue');

    await page.getByTestId('language-select').click();
    await page.getByTestId('select-option').filter({ hasText: 'English' }).click();
    await page.locator('[data-action="start-transcribe"]').click();
    await page.locator('[data-action="cancel-transcribe"]').waitFor();
    await journey.screenshot(page, 'files-running');
    await expect.poll(() => page.getByTestId('completed-count').textContent(), { timeout: 10_000 }).toBe('2');
    expect(host.callsOf('plugin:transcriber|transcribe').map((c) => (c.args as any).options.lang)).toEqual(['en', 'en']);
    expect(host.callsOf('plugin:transcriber|unload_model')).toHaveLength(1);

    await page.locator('[data-tab="history"]').click();
    await expect.poll(() => page.getByTestId('completed-task').count()).toBe(2);
    await journey.screenshot(page, 'files-completed');
    await page.getByTestId('completed-task').first().click();
    await page.getByTestId('transcription-result').waitFor();
    await page.locator('[data-tab="srt"]').click();
    await page.getByTestId('srt-highlight').waitFor();
    await journey.screenshot(page, 'files-result-srt');
    host.answer('plugin:dialog|save', `${HOME}/talk.final.srt`);
    await page.locator('[data-action="save"]').click();
    await page.getByText('File saved').waitFor();
    expect(host.callsOf('plugin:dialog|save')[0].args.options.defaultPath).toBe('talk.final.srt');
    expect(host.fs.readText(`${HOME}/talk.final.srt`)).toBe(
      '1\n00:00:00,000 --> 00:00:01,500\ntalk.final.mp4, part one\n\n2\n00:00:01,500 --> 01:02:03,004\nPart two',
    );
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('transcription-result').count()).toBe(0);

    // Another page shown: a drop still reaches the queue and selects the In Progress tab.
    await entries.nth(0).click();
    await page.getByTestId('page-home').waitFor();
    await host.emitTo('main', 'tauri://drag-drop', { paths: [`${HOME}/voice.wav`], position: { x: 10, y: 10 } });
    await entries.nth(1).click();
    await expect.poll(() => page.getByTestId('active-task').getByTestId('task-name').allInnerTexts()).toEqual(['voice.wav']);

    expect(host.calls.filter((c) => c.refused).map((c) => `${c.cmd}: ${c.refused}`)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe('home', () => {
  it('shows the history with the hotkey tips; a card click copies its text', async () => {
    const { host } = journey;
    const at = Date.parse('2026-12-01T09:30:00Z');
    host.fs.write(
      `${APPDATA}/dk_recordings.json`,
      JSON.stringify([
        { id: 'r2', createdAt: at + 60_000, result: 'second note', aiContent: 'Second note, proofread.', segments: [], saveAudio: false, fileSize: 0, duration: 3000 },
        { id: 'r1', createdAt: at, result: 'first <b>note</b>', aiContent: '', segments: [{ index: 0, text: 'first <b>note</b>', start_ms: 0, end_ms: 900 }], saveAudio: true, fileSize: 44, duration: 900 },
      ]),
      true,
    );
    const { page, errors } = await journey.open('main', '/app/new');
    await page.getByTestId('page-home').waitFor();
    await expect.poll(() => page.getByTestId('history-item').count()).toBe(2);
    expect(await page.getByTestId('history-item').getByTestId('item-text').allInnerTexts()).toEqual(['Second note, proofread.', 'first <b>note</b>']);
    expect(await page.getByTestId('key-cap').allInnerTexts()).toEqual(['Fn', 'Right Cmd']);
    await page.getByTestId('history-item').first().hover();
    await journey.screenshot(page, 'home-history');
    await page.getByTestId('history-item').first().click();
    await page.getByText('Copied to clipboard').waitFor();
    expect(errors).toEqual([]);
  });
});
