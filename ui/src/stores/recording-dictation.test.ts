import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootSettings, settle } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';
import { cleanRecognizedText } from './recording';

afterEach(() => {
  vi.useRealTimers();
});

describe('text clean-up', () => {
  it.each([
    ['  hello world  ', 'hello world'],
    ['', ''],
    ['   ', ''],
    ['好。', ''],
    ['a.', ''],
    ['I!!', ''],
    ['Yeah.', ''],
    ['Okay.', ''],
    ['The.', ''],
    ['Yeah. Sure.', 'Yeah. Sure.'],
    ['... and then', 'and then'],
    ['，你好', '你好'],
    ['Stop!!!', 'Stop!'],
    ['Wait,. now', 'Wait,. now'],
    ['one \n two', 'one two'],
    ['a\tb   c', 'a b c'],
    ['?!', ''],
  ])('%j → %j', (input, output) => {
    expect(cleanRecognizedText(input)).toBe(output);
  });
});

async function bootStore() {
  const host = useFakeHost();
  await bootSettings();
  const { useRecordingStore, RecordingState } = await import('@/stores/recording');
  const store = useRecordingStore();
  await store.init();
  const emitted = (event: string) => host.callsOf('plugin:event|emit').filter((c) => c.args.event === event).map((c) => c.args.payload);
  return { host, store, RecordingState, emitted };
}

const seg = (index: number, text: string, start_ms: number | null = null, end_ms: number | null = null) => ({ index, text, start_ms, end_ms });

describe('segment merging', () => {
  it('a refined segment replaces the last one, the next index is appended, the result is their join', async () => {
    const { store, emitted } = await bootStore();
    const item = store.newRecordingItem();
    store.updateCurrentRecordingItemSegments([seg(0, 'hello', 0, 500)]);
    store.updateCurrentRecordingItemSegments([seg(0, 'hello there.', 10, 900)]);
    store.updateCurrentRecordingItemSegments([seg(1, ' how are you?? ', 1000, 1800), seg(2, 'Okay.'), seg(3, '')]);
    expect(item.segments).toEqual([seg(0, 'hello there.', 0, 900), seg(1, 'how are you?', 1000, 1800)]);
    expect(item.result).toBe('hello there. how are you?');
    expect(store.currentSubtitleText).toBe('how are you?');
    await settle();
    expect(emitted('recording:current-segment-changed')).toEqual(['hello', 'hello there.', 'hello there. how are you?']);
  });

  it('only the last segment is compared: an index that comes back is appended again', async () => {
    const { store } = await bootStore();
    const item = store.newRecordingItem();
    store.updateCurrentRecordingItemSegments([seg(0, 'one'), seg(1, 'two'), seg(0, 'one again')]);
    expect(item.segments.map((s) => s.index)).toEqual([0, 1, 0]);
  });

  it('results that are all dropped leave the result empty; no current item ignores the batch', async () => {
    const { store } = await bootStore();
    store.updateCurrentRecordingItemSegments([seg(0, 'orphan')]);
    const item = store.newRecordingItem();
    store.updateCurrentRecordingItemSegments([seg(0, 'Yeah.'), seg(1, '。'), seg(2, '  ')]);
    expect(item.segments).toEqual([]);
    expect(item.result).toBe('');
  });
});

describe('timer', () => {
  it('ticks about 50 ms after each whole second; a dictation of 3.7 s stores 3050', async () => {
    const { host, store, RecordingState, emitted } = await bootStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const item = store.newRecordingItem();
    item.result = 'text';
    void store.setState(RecordingState.Recording);
    await vi.advanceTimersByTimeAsync(3700);
    void store.setState(RecordingState.Stopping);
    await vi.advanceTimersByTimeAsync(2000); // stopped: no more ticks
    expect(store.recordingDuration).toBe(3050);
    vi.useRealTimers();
    await settle();
    expect(emitted('recording:recording-duration-changed')).toEqual([0, 0, 0, 1000, 1100, 2050, 3050]);
    await store.setState(RecordingState.Idle);
    expect(store.recordingItems[0].duration).toBe(3050);
    expect(store.recordingDuration).toBe(0);
    await settle();
    expect(emitted('recording:state-changed').at(-1)).toEqual({ state: 'idle', duration: 0, currentItemId: null });
  });

  it('a pause keeps the elapsed time and the resume counts on from it', async () => {
    const { store, RecordingState } = await bootStore();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    void store.setState(RecordingState.Recording);
    await vi.advanceTimersByTimeAsync(2500); // ticks at 1000, 1100, 2050
    void store.setState(RecordingState.RecordingPaused);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store.recordingDuration).toBe(2050);
    void store.setState(RecordingState.Recording);
    await vi.advanceTimersByTimeAsync(1000); // next tick at 2050 + 1000
    expect(store.recordingDuration).toBe(3050);
    store.stopTimer();
  });
});
