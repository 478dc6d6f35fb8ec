import { describe, expect, it, vi } from 'vitest';
import { APPDATA, bootSettings, settle, writtenJson } from '../../testing/vitest/fixtures';
import { deferred } from '../../testing/vitest/deferred';
import { useFakeHost } from '../../testing/vitest/page-host';
import type { FakeHost } from '../../testing/host/fake-host';

const SESSION_EVENT = 'plugin:listener:session-event';
const HISTORY = `${APPDATA}/dk_recordings.json`;
const MODEL = 'sensevoice-small.onnx';

/** What the main window asked of the native side during a dictation, in order (the plumbing left out). */
const DICTATION_COMMANDS = /^plugin:(listener|windows|textinject|misc\|play_sound_effect)/;
const ofIndicator = (call: { cmd: string; args: any }) => !call.cmd.startsWith('plugin:windows|') || call.args?.window?.type === 'indicator';

interface Session {
  /** Segments the session reports while running, then while draining at the stop. */
  running?: string[];
  draining?: string[];
}

/**
 * A fresh main window with the dictation controller listening, a chosen model, and a fake session
 * that behaves as the native one: events before the answers, `inactive` before stop_session answers.
 */
async function bootController(options: { settings?: Record<string, unknown>; session?: Session } = {}) {
  const host = useFakeHost();
  for (const cmd of ['plugin:windows|window_show', 'plugin:windows|window_hide', 'plugin:misc|play_sound_effect', 'plugin:textinject|type_text']) {
    host.answer(cmd, null);
  }
  host.answer('plugin:listener|check_microphone_access', true).answer('plugin:listener|check_system_audio_access', true);
  const { config } = await bootSettings();
  Object.assign(config, { model_filename: MODEL, ...options.settings });
  const { useRecordingStore } = await import('@/stores/recording');
  const store = useRecordingStore();
  await store.init();
  const { RecordingService } = await import('@/services/recording-service');
  const { ShortcutService } = await import('@/services/shortcut-service');
  const { ToastService } = await import('@/services/toast-service');
  await RecordingService.init();

  const session = { active: false, index: 0 };
  const results = (host: FakeHost, texts: string[]) =>
    Promise.all(texts.map((text) => host.emit(SESSION_EVENT, { type: 'recognition_result', words: [{ index: session.index++, text, start_ms: 0, end_ms: 10 }] })));
  host.on('plugin:listener|start_session', async (_args, call) => {
    await call.host.emit(SESSION_EVENT, { type: 'running_active' });
    session.active = true;
    await call.host.emit(SESSION_EVENT, { type: 'audio_amplitude', mic: 12, speaker: 0 });
    await results(call.host, options.session?.running ?? []);
    return null;
  });
  host.on('plugin:listener|stop_session', async (_args, call) => {
    if (!session.active) return null;
    session.active = false;
    await call.host.emit(SESSION_EVENT, { type: 'stopping' });
    await results(call.host, options.session?.draining ?? []);
    await call.host.emit(SESSION_EVENT, { type: 'inactive' });
    return null;
  });

  const dictation = () =>
    host.calls.filter((c) => c.window === 'main' && DICTATION_COMMANDS.test(c.cmd) && ofIndicator(c)).map((c) => c.cmd);
  const emitted = (event: string) => host.callsOf('plugin:event|emit').filter((c) => c.args.event === event).map((c) => c.args.payload);
  const typed = () => host.callsOf('plugin:textinject|type_text').map((c) => c.args.text);
  const toast = vi.spyOn(ToastService, 'error');
  return { host, config, store, RecordingService, ShortcutService, dictation, emitted, typed, toast };
}

describe('dictation controller: a whole dictation', () => {
  it('start, session events, stop: history, indicator and typing in order', async () => {
    const c = await bootController({ session: { running: ['hello there.'], draining: [' how are you?'] } });
    await c.RecordingService.startRecording({ indicatorType: 'push-to-talk' });
    await settle();
    const item = c.store.currentRecordingItem!;
    expect(c.store.recordingState).toBe('recording');
    expect(c.host.callsOf('plugin:windows|window_show')[0].args).toEqual({ window: { type: 'indicator' }, query: 'type=push-to-talk&subtitle=false' });
    expect(c.host.callsOf('plugin:listener|start_session')[0].args).toEqual({
      sessionId: item.id,
      config: {
        language: 'en', save_audio: true, record_mic: true, record_system: false, use_vad: false,
        indicatorType: 'push-to-talk', keywords: [], model_filename: MODEL, client_type: 'sense_voice_cpp',
      },
    });
    expect(c.emitted('recording:audio-amplitude-changed')).toEqual([{ type: 'audio_amplitude', mic: 12, speaker: 0 }]);
    c.host.fs.allocate(`${APPDATA}/recordings/${item.id}.wav`, 4096);
    const logged = (['log', 'debug', 'info', 'warn', 'error'] as const).map((level) => vi.spyOn(console, level));

    await c.RecordingService.stopRecording();
    await settle();
    expect(c.dictation()).toEqual([
      'plugin:listener|check_microphone_access',
      'plugin:windows|window_show',
      'plugin:listener|start_session',
      'plugin:misc|play_sound_effect',
      'plugin:listener|stop_session',
      'plugin:misc|play_sound_effect',
      'plugin:windows|window_hide',
      'plugin:textinject|type_text',
      'plugin:windows|window_hide',
    ]);
    expect(c.host.callsOf('plugin:misc|play_sound_effect').map((x) => x.args.soundType)).toEqual(['DictationStart', 'DictationStop']);
    expect(c.typed()).toEqual(['hello there. how are you?']);
    // The typed text is no log's business: only its length is.
    expect(console.debug).toHaveBeenCalledWith('Injecting text:', '25 characters');
    expect(logged.flatMap((spy) => spy.mock.calls.flat().map(String)).filter((arg) => arg.includes('how are you'))).toEqual([]);
    expect(c.emitted('recording:indicator-type-changed')).toEqual(['push-to-talk', 'none']);
    expect(c.emitted('recording:state-changed').map((s) => s.state)).toEqual(expect.arrayContaining(['recording', 'stopping', 'idle']));
    expect(c.emitted('recording:current-segment-changed').at(-1)).toBe('');
    expect(writtenJson(c.host, HISTORY)).toEqual([expect.objectContaining({ id: item.id, result: 'hello there. how are you?', fileSize: 4096, saveAudio: true })]);
    expect(c.store.currentRecordingItem).toBeNull();
    expect(c.store.recordingState).toBe('idle');
  });

  it('nothing recognised: nothing typed, no item left; with automatic typing off the text reaches only the history', async () => {
    const silent = await bootController();
    await silent.RecordingService.startRecording();
    await silent.RecordingService.stopRecording();
    await settle();
    expect(silent.typed()).toEqual([]);
    expect(silent.store.recordingItems).toEqual([]);
    expect(writtenJson(silent.host, HISTORY)).toEqual([]);

    const quiet = await bootController({ settings: { auto_inject_text: false, play_sound_effects: false }, session: { running: ['note to self'] } });
    await quiet.RecordingService.startRecording();
    await quiet.RecordingService.stopRecording();
    await settle();
    expect(quiet.typed()).toEqual([]);
    expect(quiet.host.callsOf('plugin:misc|play_sound_effect')).toEqual([]);
    expect(writtenJson(quiet.host, HISTORY)).toEqual([expect.objectContaining({ result: 'note to self' })]);
  });

  it('the indicator asks for a sync and gets the state and the duration', async () => {
    const c = await bootController();
    await c.host.emit('recording:request-sync');
    await settle();
    expect(c.emitted('recording:state-changed')).toEqual([{ state: 'idle', duration: 0, currentItemId: null }]);
    expect(c.emitted('recording:recording-duration-changed')).toEqual([0]);
  });

  it('a failing type_text is logged only: the item stays in the history', async () => {
    const c = await bootController({ session: { running: ['keep me'] } });
    c.host.fail('plugin:textinject|type_text', 'Failed to create event source');
    const error = vi.spyOn(console, 'error');
    await c.RecordingService.startRecording();
    await c.RecordingService.stopRecording();
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to inject text:', 'Failed to create event source');
    expect(writtenJson(c.host, HISTORY)).toEqual([expect.objectContaining({ result: 'keep me' })]);
  });
});

describe('dictation controller: proofreading per mode', () => {
  it.each([
    { mode: 'push-to-talk', proofread: true },
    { mode: 'toggle-to-talk', proofread: false },
  ] as const)('on for push-to-talk only, a $mode dictation', async ({ mode, proofread }) => {
    const c = await bootController({ session: { running: ['helo wrld'] } });
    c.config.aiCorrection.enabledForPushTalk = true;
    const proofreader = vi.fn(async (_text: string, _settings: unknown, callbacks: any) => {
      callbacks.onUpdate('Hello', 40);
      callbacks.onComplete('Hello world.');
      return 'Hello world.';
    });
    c.RecordingService.proofreader = proofreader;
    await c.RecordingService.startRecording({ indicatorType: mode });
    await c.RecordingService.stopRecording();
    // With proofreading the indicator stays up at the stop to show it.
    expect(c.dictation().includes('plugin:windows|window_hide')).toBe(!proofread);
    await new Promise((r) => setTimeout(r, 600));
    await settle();
    expect(proofreader).toHaveBeenCalledTimes(proofread ? 1 : 0);
    expect(c.typed()).toEqual([proofread ? 'Hello world.' : 'helo wrld']);
    expect(c.dictation().filter((x) => x === 'plugin:windows|window_hide')).toHaveLength(proofread ? 1 : 2);
    if (proofread) {
      expect(c.emitted('recording:ai-correction-progress-changed')).toEqual([
        { progress: 0, status: 'correcting' },
        { progress: 40, status: 'correcting' },
        { progress: 100, status: 'completed' },
        null,
      ]);
      expect(c.emitted('recording:state-changed').map((s) => s.state)).toContain('ai_correction');
    }
    expect(writtenJson(c.host, HISTORY)).toEqual([expect.objectContaining({ result: 'helo wrld', aiContent: proofread ? 'Hello world.' : '' })]);
  });

  it.each([
    { name: 'a failure types the unproofread text', outcome: 'fail', typed: ['helo wrld'] },
    { name: 'an empty answer types nothing', outcome: 'empty', typed: [] },
  ])('$name', async ({ outcome, typed }) => {
    const c = await bootController({ session: { running: ['helo wrld'] } });
    c.config.aiCorrection.enabledForToggleTalk = true;
    c.RecordingService.proofreader = async () => {
      if (outcome === 'fail') throw new Error('HTTP 401 (Unauthorized)');
      return '';
    };
    await c.RecordingService.startRecording();
    await c.RecordingService.stopRecording();
    await new Promise((r) => setTimeout(r, 600));
    await settle();
    expect(c.typed()).toEqual(typed);
    if (outcome === 'fail') {
      expect(c.emitted('recording:ai-correction-progress-changed')).toContainEqual({ progress: 0, status: 'error', errorMessage: 'HTTP 401 (Unauthorized)' });
    }
  });

  it('the installed proofreader is the proofreading service: a keyless provider fails before any request', async () => {
    const c = await bootController({ session: { running: ['helo wrld'] } });
    c.config.aiCorrection.enabledForToggleTalk = true;
    await c.RecordingService.startRecording();
    await c.RecordingService.stopRecording();
    // The service's first load compiles the language-model client.
    await vi.waitFor(() => expect(c.typed()).toEqual(['helo wrld']), { timeout: 30_000 });
    expect(c.emitted('recording:ai-correction-progress-changed')).toContainEqual({ progress: 0, status: 'error', errorMessage: 'OpenAI API Key is required' });
    expect(c.host.commands().filter((x) => x.startsWith('plugin:http'))).toEqual([]);
  });
});

describe('dictation controller: refusals and failures', () => {
  it.each([
    { name: 'no model', settings: { model_filename: '' }, toast: 'Model not found, please download first', tab: 'transcribe' },
    { name: 'no source', settings: { record_mic: false, record_system: false }, toast: 'No recording source selected', tab: 'record' },
  ])('$name: a notice whose action opens the settings tab; nothing is created', async ({ settings, toast, tab }) => {
    const c = await bootController({ settings });
    await c.RecordingService.startRecording();
    expect(c.toast).toHaveBeenCalledWith(toast, expect.objectContaining({ action: expect.objectContaining({ label: 'Open Settings' }) }));
    expect(c.dictation()).toEqual([]);
    expect(c.store.recordingItems).toEqual([]);
    const { useUiStore } = await import('@/stores/ui');
    (c.toast.mock.calls[0][1]!.action as { onClick(e: MouseEvent): void }).onClick(new MouseEvent('click'));
    await settle();
    expect(useUiStore().settingsTab).toBe(tab);
    expect(useUiStore().currentPage).toBe('settings');
  });

  it('a missing microphone permission shows a notice and asks for it; nothing is created', async () => {
    const c = await bootController();
    c.host.answer('plugin:listener|check_microphone_access', false).answer('plugin:listener|request_microphone_access', null);
    await c.RecordingService.startRecording();
    expect(c.toast).toHaveBeenCalledWith('Microphone permission required', expect.anything());
    expect(c.dictation()).toEqual(['plugin:listener|check_microphone_access', 'plugin:listener|request_microphone_access']);
    expect(c.store.currentRecordingItem).toBeNull();
  });

  it.each(['plugin:windows|window_show', 'plugin:event|emit'])('%s failing after the item was made removes the item and raises', async (cmd) => {
    const c = await bootController();
    c.host.fail(cmd, 'no indicator');
    await expect(c.RecordingService.startRecording()).rejects.toBe('no indicator');
    expect(c.store.recordingItems).toEqual([]);
    expect(c.store.currentRecordingItem).toBeNull();
    expect(c.host.callsOf('plugin:listener|start_session')).toEqual([]);
  });

  it('start_session failing: the session ends, the empty item goes, the error rises, no start sound', async () => {
    const c = await bootController();
    c.host.on('plugin:listener|start_session', async (_args, call) => {
      await call.host.emit(SESSION_EVENT, { type: 'inactive' });
      throw 'start session failed';
    });
    await expect(c.RecordingService.startRecording()).rejects.toBe('start session failed');
    await settle();
    expect(c.store.recordingItems).toEqual([]);
    expect(c.host.callsOf('plugin:misc|play_sound_effect').map((x) => x.args.soundType)).toEqual(['DictationStop']);
    expect(c.dictation().at(-1)).toBe('plugin:windows|window_hide');
  });

  it('stop_session failing: a notice, the dictation ends with its text in the history, the session\'s late end finishes nothing, the next dictation works', async () => {
    const c = await bootController({ session: { running: ['so far'] } });
    c.host.on('plugin:listener|stop_session', async (_args, call) => {
      await call.host.emit(SESSION_EVENT, { type: 'stopping' });
      throw 'stop session failed';
    });
    await c.RecordingService.startRecording();
    const first = c.store.currentRecordingItem!;
    await expect(c.RecordingService.stopRecording()).rejects.toBe('stop session failed');
    await settle();
    expect(c.toast).toHaveBeenCalledWith('Recognition did not finish in time, so the dictation was ended');
    expect(c.store.recordingState).toBe('idle');
    expect(c.dictation().at(-1)).toBe('plugin:windows|window_hide');
    expect(c.emitted('recording:indicator-type-changed').at(-1)).toBe('none');
    expect(writtenJson(c.host, HISTORY)).toEqual([expect.objectContaining({ id: first.id, result: 'so far' })]);

    await c.host.emit(SESSION_EVENT, { type: 'inactive' }); // the stuck session ends after all
    await settle();
    expect(c.typed()).toEqual([]);
    expect(c.host.callsOf('plugin:misc|play_sound_effect').map((x) => x.args.soundType)).toEqual(['DictationStart']);

    c.host.on('plugin:listener|stop_session', async (_args, call) => {
      await call.host.emit(SESSION_EVENT, { type: 'stopping' });
      await call.host.emit(SESSION_EVENT, { type: 'recognition_result', words: [{ index: 9, text: 'next one', start_ms: 0, end_ms: 10 }] });
      await call.host.emit(SESSION_EVENT, { type: 'inactive' });
      return null;
    });
    await c.RecordingService.startRecording();
    expect(c.store.recordingState).toBe('recording');
    await c.RecordingService.stopRecording();
    await settle();
    expect(c.typed()).toEqual(['so far next one']);
  });

  it('cancel: the item leaves the history, nothing is typed, the next dictation works', async () => {
    const c = await bootController({ session: { running: ['discard me'] } });
    await c.RecordingService.startRecording();
    const id = c.store.currentRecordingItem!.id;
    c.host.fs.allocate(`${APPDATA}/recordings/${id}.wav`, 4096);
    await c.host.emit('recording:cancel-recording');
    await settle();
    expect(c.typed()).toEqual([]);
    expect(c.store.recordingItems).toEqual([]);
    expect(c.host.fs.exists(`${APPDATA}/recordings/${id}.wav`)).toBe(false);
    expect(c.store.recordingState).toBe('idle');
    expect(c.emitted('recording:indicator-type-changed')).toEqual(['toggle-to-talk', 'none']);

    await c.RecordingService.startRecording();
    await c.host.emit('recording:stop-recording');
    await settle();
    expect(c.typed()).toEqual(['discard me']);
  });

  it('a start while the previous dictation is being proofread is refused; the finishing keeps to its own item', async () => {
    const c = await bootController({ session: { running: ['first words'] } });
    c.config.aiCorrection.enabledForToggleTalk = true;
    const proofreading = deferred<string>();
    c.RecordingService.proofreader = () => proofreading.promise;
    await c.RecordingService.startRecording();
    const first = c.store.currentRecordingItem!;
    await c.RecordingService.stopRecording();
    await settle();
    expect(c.store.recordingState).toBe('ai_correction');

    await c.RecordingService.startRecording(); // a hotkey press meanwhile
    expect(c.host.callsOf('plugin:listener|start_session')).toHaveLength(1);
    expect(c.store.currentRecordingItem?.id).toBe(first.id);

    proofreading.resolve('First words.');
    await new Promise((r) => setTimeout(r, 600));
    await settle();
    expect(c.typed()).toEqual(['First words.']);
    expect(writtenJson(c.host, HISTORY)).toEqual([expect.objectContaining({ id: first.id, result: 'first words', aiContent: 'First words.' })]);

    await c.RecordingService.startRecording(); // once finished, the next start goes ahead
    expect(c.host.callsOf('plugin:listener|start_session')).toHaveLength(2);
  });

  it('stop and cancel free the hotkey engine for the next press', async () => {
    const c = await bootController();
    const reset = vi.spyOn(c.ShortcutService, 'resetRecordingState');
    await c.RecordingService.startRecording();
    await c.RecordingService.stopRecording();
    await c.RecordingService.startRecording();
    await c.RecordingService.cancelRecording();
    expect(reset).toHaveBeenCalledTimes(2);
  });
});
