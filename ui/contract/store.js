// Drives the store plugin through the real @tauri-apps/plugin-store package: every call of a Store
// and a LazyStore, the change listeners, auto-save reaching the file, getStore, close, reload, a
// broken file and a refused path. The host wrote the files the page reads and checks the files it
// leaves, reading them for the page through `plugin:contract|read_file`.
import { invoke } from '@tauri-apps/api/core';
import { getStore, LazyStore, load } from '@tauri-apps/plugin-store';
import { step as record } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn, 15000);
const readFile = (name) => invoke('plugin:contract|read_file', { name });

async function until(check) {
  for (let i = 0; i < 200; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 25));
  }
  return null;
}

async function run() {
  const store = await load('contract/settings.json', { defaults: { theme: 'light', lang: 'en' }, autoSave: 50 });
  await step('calls', async () => {
    const changes = [];
    const themes = [];
    const stopChanges = await store.onChange((key, value) => changes.push([key, value ?? null]));
    const stopThemes = await store.onKeyChange('theme', (value) => themes.push(value ?? null));
    await store.set('theme', 'dark');
    await store.set('volume', 0.5);
    await store.set('nested', { a: [1, 'b'], z: null });
    const read = {
      fromFile: await store.get('fromHost'),
      theme: await store.get('theme'),
      missing: await store.get('missing') ?? 'undefined',
      has: await store.has('volume'),
      deleted: await store.delete('volume'),
      deletedAgain: await store.delete('volume'),
      keys: await store.keys(),
      values: await store.values(),
      entries: await store.entries(),
      length: await store.length(),
    };
    await until(() => changes.length >= 4);
    await store.reset();
    const afterReset = await store.entries();
    await until(() => changes.length >= 7);
    stopChanges();
    stopThemes();
    return { read, changes, themes, afterReset };
  });
  await step('autoSave', async () => {
    await store.clear();
    await store.set('saved', 'yes');
    return JSON.parse(await until(async () => {
      const text = await readFile('contract/settings.json');
      return text && text.includes('saved') ? text : null;
    }));
  });
  await step('sameStore', async () => {
    const again = await getStore('contract/settings.json');
    const loaded = await load('contract/settings.json', { defaults: { ignored: true } });
    return [again?.rid === store.rid, loaded.rid === store.rid, await loaded.has('ignored')];
  });
  await step('reload', async () => {
    await invoke('plugin:contract|write_file', { name: 'contract/settings.json', text: '{"fromDisk": 1}' });
    await store.reload();
    const merged = await store.keys();
    await store.reload({ ignoreDefaults: true });
    return { merged, alone: await store.entries() };
  });
  await step('close', async () => {
    await store.set('last', true);
    await store.close();
    return [await getStore('contract/settings.json'), JSON.parse(await readFile('contract/settings.json'))];
  });
  await step('closedStore', () => store.keys());
  await step('lazy', async () => {
    const lazy = new LazyStore('contract/lazy.json', { autoSave: false });
    await lazy.set('a', 1);
    const before = await readFile('contract/lazy.json');
    await lazy.save();
    return [before, JSON.parse(await readFile('contract/lazy.json')), await lazy.length()];
  });
  await step('broken', () => load('contract/broken.json'));
  await step('escape', () => load('../outside.json'));
  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
