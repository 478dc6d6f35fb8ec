import { describe, expect, it } from 'vitest';
import { APPDATA, bootSettings, keptBeside, settle, writesTo, writtenJson } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';

const HISTORY = `${APPDATA}/dk_recordings.json`;
const RECORDINGS = `${APPDATA}/recordings`;

function item(id: string, createdAt: number, extra: Record<string, unknown> = {}) {
  return { id, createdAt, result: `text ${id}`, aiContent: '', segments: [], saveAudio: true, fileSize: 0, duration: 1000, ...extra };
}

async function bootHistory() {
  const booted = await bootSettings();
  const { useRecordingStore } = await import('@/stores/recording');
  const store = useRecordingStore();
  await store.init();
  return { ...booted, store };
}

describe('recording store: history file', () => {
  it('loads newest first by createdAt', async () => {
    const host = useFakeHost();
    host.fs.write(HISTORY, JSON.stringify([item('a', 10), item('c', 30), item('b', 20)]), true);
    const { store } = await bootHistory();
    expect(store.recordingItems.map((i) => i.id)).toEqual(['c', 'b', 'a']);
  });

  it.each([
    ['missing', null, []],
    ['empty', '', []],
    ['not JSON', '[{"id":', ['[{"id":']],
    ['not a list', '{"id":"a"}', ['{"id":"a"}']],
  ])('a %s file is an empty history, replaced by the next write; one that held something is kept beside', async (_name, content, kept) => {
    const host = useFakeHost();
    if (content !== null) host.fs.write(HISTORY, content, true);
    const { store } = await bootHistory();
    expect(store.recordingItems).toEqual([]);
    const created = store.newRecordingItem();
    created.result = 'hello';
    await store.finishRecordingItem(1234);
    expect(writtenJson(host, HISTORY)).toEqual([{ ...created }]);
    expect(keptBeside(host, HISTORY)).toEqual(kept);
  });

  it('a window that never loaded the history never writes it', async () => {
    const host = useFakeHost({ label: 'indicator' });
    await bootSettings();
    const { useRecordingStore } = await import('@/stores/recording');
    const store = useRecordingStore();
    store.newRecordingItem().result = 'x';
    await store.finishRecordingItem(10);
    await store.updateRecordingAiContent(store.recordingItems[0]?.id ?? '', 'y');
    await settle();
    expect(writesTo(host, HISTORY)).toBe(0);
  });
});

describe('recording store: items', () => {
  it('a new item is current, heads the list, takes save_audio and is not written until finished', async () => {
    const host = useFakeHost();
    host.fs.write(HISTORY, JSON.stringify([item('old', 1)]), true);
    const { store, config } = await bootHistory();
    config.save_audio = false;
    const created = store.newRecordingItem();
    await settle();
    expect(Object.keys(created)).toEqual(['id', 'createdAt', 'result', 'aiContent', 'segments', 'saveAudio', 'fileSize', 'duration']);
    expect(created.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(created).toMatchObject({ result: '', aiContent: '', segments: [], saveAudio: false, fileSize: 0, duration: 0 });
    expect(store.currentRecordingItem?.id).toBe(created.id);
    expect(store.recordingItems.map((i) => i.id)).toEqual([created.id, 'old']);
    expect(writesTo(host, HISTORY)).toBe(0);
  });

  it('finishing an item with text measures its recording and writes the list', async () => {
    const host = useFakeHost();
    const { store } = await bootHistory();
    const created = store.newRecordingItem();
    host.fs.allocate(`${RECORDINGS}/${created.id}.wav`, 96_044);
    created.result = 'hello world';
    await store.finishRecordingItem(3050);
    expect(store.currentRecordingItem).toBeNull();
    expect(writtenJson(host, HISTORY)).toEqual([expect.objectContaining({ id: created.id, fileSize: 96_044, duration: 3050 })]);
  });

  it('a recording that cannot be read leaves fileSize 0 and keeps the item', async () => {
    const host = useFakeHost();
    const { store } = await bootHistory();
    store.newRecordingItem().result = 'hello';
    await store.finishRecordingItem(1050);
    expect(writtenJson(host, HISTORY)).toEqual([expect.objectContaining({ fileSize: 0, duration: 1050 })]);
  });

  it('a dictation without text leaves no item and no recording', async () => {
    const host = useFakeHost();
    host.fs.write(HISTORY, JSON.stringify([item('old', 1)]), true);
    const { store } = await bootHistory();
    const created = store.newRecordingItem();
    host.fs.allocate(`${RECORDINGS}/${created.id}.wav`, 44);
    await store.finishRecordingItem(2050);
    await settle();
    expect(store.recordingItems.map((i) => i.id)).toEqual(['old']);
    expect(writtenJson(host, HISTORY)).toEqual([item('old', 1)]);
    expect(host.fs.exists(`${RECORDINGS}/${created.id}.wav`)).toBe(false);
    expect(store.currentRecordingItem).toBeNull();
  });

  it('finishing an earlier item leaves a newer current item alone', async () => {
    useFakeHost();
    const { store } = await bootHistory();
    const first = store.newRecordingItem();
    first.result = 'first';
    const second = store.newRecordingItem();
    await store.finishRecordingItem(1050, first);
    expect(store.currentRecordingItem?.id).toBe(second.id);
    expect(store.recordingItems.map((i) => i.id)).toEqual([second.id, first.id]);
  });

  it('deleting removes the item and its recording; a missing recording is no error', async () => {
    const host = useFakeHost();
    host.fs.write(HISTORY, JSON.stringify([item('a', 2), item('b', 1)]), true);
    host.fs.allocate(`${RECORDINGS}/a.wav`, 44);
    const { store } = await bootHistory();
    await store.deleteRecordingItem('a');
    await store.deleteRecordingItem('b');
    await settle();
    expect(store.recordingItems).toEqual([]);
    expect(writtenJson(host, HISTORY)).toEqual([]);
    expect(host.fs.exists(`${RECORDINGS}/a.wav`)).toBe(false);
  });

  it('clearing empties the list and removes the whole recordings folder', async () => {
    const host = useFakeHost();
    host.fs.write(HISTORY, JSON.stringify([item('a', 2)]), true);
    host.fs.allocate(`${RECORDINGS}/a.wav`, 44);
    host.fs.allocate(`${RECORDINGS}/stray.wav`, 44);
    const { store } = await bootHistory();
    await store.clearAllRecordings();
    await settle();
    expect(store.recordingItems).toEqual([]);
    expect(writtenJson(host, HISTORY)).toEqual([]);
    expect(host.fs.exists(RECORDINGS)).toBe(false);
    expect(host.fs.exists(`${APPDATA}/models`)).toBe(true);
  });

  it('proofread text: by id (awaited) and for the current item; an unknown id writes nothing', async () => {
    const host = useFakeHost();
    host.fs.write(HISTORY, JSON.stringify([item('a', 2)]), true);
    const { store } = await bootHistory();
    await store.updateRecordingAiContent('gone', 'x');
    expect(writesTo(host, HISTORY)).toBe(0);
    await store.updateRecordingAiContent('a', 'Fixed.');
    expect(writtenJson(host, HISTORY)).toEqual([{ ...item('a', 2), aiContent: 'Fixed.' }]);

    store.updateCurrentRecordingItemAiContent('nothing current');
    await settle();
    expect(writesTo(host, HISTORY)).toBe(1);
    const created = store.newRecordingItem();
    store.updateCurrentRecordingItemAiContent('Proofread.');
    await settle();
    expect(writtenJson(host, HISTORY)).toEqual([expect.objectContaining({ id: created.id, aiContent: 'Proofread.' }), expect.objectContaining({ id: 'a' })]);
  });
});
