// A dictation end to end in Chromium with the fake host: the main window's hotkey engine and
// dictation controller, and the indicator page beside it, opened when the controller shows it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Journey, type JourneyWindow } from './harness';

const APPDATA = '/home/tester/.local/share/zid.avedozidiri';
const SESSION_EVENT = 'plugin:listener:session-event';
const KEY_EVENT = 'plugin:keyhook:key-event-payload';
// Windows virtual-key codes: this journey's main window runs on Windows, where accessibility
// counts as granted, so the hotkey engine starts without the permission polling.
const LEFT_CTRL = 162;
const LEFT_WIN = 91;
const RIGHT_ALT = 165;

let journey: Journey;
let indicator: Promise<JourneyWindow> | null = null;
const session = { active: false, index: 0 };

const host = () => journey.host;
const sessionEvent = (payload: Record<string, unknown>) => host().emit(SESSION_EVENT, payload);
const key = (rawCode: number, eventType: 'down' | 'up') => host().emit(KEY_EVENT, { keycode: 'Other', rawCode, eventType });
const say = (text: string) => sessionEvent({ type: 'recognition_result', words: [{ index: session.index++, text, start_ms: 0, end_ms: 900 }] });
const typed = () => host().callsOf('plugin:textinject|type_text').map((c) => c.args.text);
/** The page start-ups and the fake session take their time on a loaded machine. */
const poll = <T>(fn: () => T) => expect.poll(fn, { timeout: 15_000 });
const history = () => {
  const path = `${APPDATA}/dk_recordings.json`;
  return host().fs.exists(path) ? JSON.parse(host().fs.readText(path)) : [];
};
const indicatorSize = () => host().windowSizes.get('indicator');

beforeAll(async () => {
  journey = await new Journey({ appInfo: { platform: 'windows' } }).start();
  const h = journey.host;
  h.fs.write(
    `${APPDATA}/dk_config.json`,
    JSON.stringify({
      model_filename: 'sense-voice-medium.onnx',
      ui_locale: 'en',
      show_live_text: false,
      shortcuts: { pushTalk: { keys: ['LeftCtrl', 'LeftWindows'], block: true }, toggleTalk: { keys: ['RightAlt'], block: true } },
    }),
    true,
  );
  h.fs.allocate(`${APPDATA}/models/sense-voice-medium.onnx`, 239_233_841);
  for (const cmd of ['plugin:keyhook|start_listen', 'plugin:keyhook|stop_listen', 'plugin:windows|window_hide', 'plugin:misc|play_sound_effect', 'plugin:textinject|type_text', 'plugin:listener|load_model']) {
    h.answer(cmd, null);
  }
  // The shell: the indicator window is made by the first show, with the query of that show.
  h.on('plugin:windows|window_show', (args) => {
    if (args.window.type === 'indicator' && !indicator) indicator = journey.open('indicator', `/indicator?${args.query}`, { width: 280, height: 34 });
    return null;
  });
  h.on('plugin:window|set_size', async (args) => {
    const size = args.value?.Logical ?? args.value;
    h.windowSizes.set(args.label, { width: size.width, height: size.height });
    if (args.label === 'indicator' && indicator) await (await indicator).page.setViewportSize({ width: size.width, height: size.height });
    return null;
  });
  // The session as the native one behaves: events before the answers, inactive before stop_session answers.
  h.on('plugin:listener|start_session', async (args) => {
    h.fs.allocate(`${APPDATA}/recordings/${args.sessionId}.wav`, 96_044);
    await sessionEvent({ type: 'engine_loading' });
    await sessionEvent({ type: 'engine_ready' });
    await sessionEvent({ type: 'running_active' });
    session.active = true;
    return null;
  });
  h.on('plugin:listener|stop_session', async () => {
    if (!session.active) return null;
    session.active = false;
    await sessionEvent({ type: 'stopping' });
    await sessionEvent({ type: 'inactive' });
    return null;
  });
});

afterAll(async () => {
  await journey?.stop();
});

describe('dictation', () => {
  it('push-to-talk, then hands-free with live text: the indicator follows, the text is typed and kept', async () => {
    const main = await journey.open('main', '/app/new');
    await poll(() => host().isListening(KEY_EVENT, 'main')).toBe(true);
    expect(host().callsOf('plugin:keyhook|start_listen')).toHaveLength(1);

    // Push-to-talk: both keys down start, releasing both stops.
    await key(LEFT_CTRL, 'down');
    await key(LEFT_WIN, 'down');
    await poll(() => session.active).toBe(true);
    const ind = await indicator!;
    await ind.page.getByTestId('indicator-pill').waitFor();
    await poll(indicatorSize).toEqual({ width: 120, height: 34 });
    for (const mic of [4, 12, 20, 18, 9, 15]) {
      await sessionEvent({ type: 'audio_amplitude', mic, speaker: 0 });
      await main.page.waitForTimeout(100);
    }
    await say('hello from the journey');
    await ind.page.getByTestId('equalizer-bars').waitFor();
    expect(await ind.page.getByTestId('indicator-cancel').count()).toBe(0);
    await journey.screenshot(ind.page, 'indicator-push-to-talk');
    await journey.screenshot(main.page, 'dictation-main-window');

    await key(LEFT_WIN, 'up');
    await main.page.waitForTimeout(200);
    expect(session.active).toBe(true); // one key of the combination still held
    await key(LEFT_CTRL, 'up');
    await poll(typed).toEqual(['hello from the journey']);
    await poll(history).toEqual([expect.objectContaining({ result: 'hello from the journey', saveAudio: true, fileSize: 96_044 })]);

    // The live-text setting switched on (as the settings store announces it): the indicator widens.
    await host().emit('recording:show-live-text-changed', true);
    await poll(indicatorSize).toEqual({ width: 270, height: 34 });

    // Hands-free: one press starts, the indicator's confirm button stops.
    await key(RIGHT_ALT, 'down');
    await key(RIGHT_ALT, 'up');
    await poll(() => session.active).toBe(true);
    await ind.page.getByTestId('indicator-confirm').waitFor();
    await say('second dictation');
    await say('with live text that keeps growing to the right');
    await poll(() => ind.page.getByTestId('indicator-live-text').innerText()).toBe('second dictation with live text that keeps growing to the right');
    // The newest words stay in view at the right end of the line.
    await poll(() => ind.page.getByTestId('indicator-live-text').evaluate((e) => e.scrollLeft > 0 && e.scrollLeft + e.clientWidth >= e.scrollWidth - 2)).toBe(true);
    await poll(() => ind.page.getByTestId('indicator-duration').innerText()).toBe('00:01');
    await journey.screenshot(ind.page, 'indicator-toggle-live-text');
    await ind.page.getByTestId('indicator-confirm').click();
    await poll(typed).toEqual(['hello from the journey', 'second dictation with live text that keeps growing to the right']);
    await poll(() => ind.page.getByTestId('indicator-root').getAttribute('data-state')).toBe('idle');
    await poll(() => history().length).toBe(2);

    expect(host().calls.filter((c) => c.refused)).toEqual([]);
    expect(main.errors).toEqual([]);
    expect(ind.errors).toEqual([]);
  });
});
