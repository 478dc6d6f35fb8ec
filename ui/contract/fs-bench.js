// The page half of bench/fs: times write_text_file of a 1 MB JSON text and a small exists call
// through the real @tauri-apps/plugin-fs package, from the call to its answer, and reports them.
import { invoke } from '@tauri-apps/api/core';
import { appDataDir } from '@tauri-apps/api/path';
import { exists, writeTextFile } from '@tauri-apps/plugin-fs';

async function run() {
  const file = `${await appDataDir()}/dk_recordings.json`;
  const records = [];
  for (let i = 0; JSON.stringify(records).length < 1024 * 1024; i++) {
    records.push({ id: `rec-${i}`, text: `第${i}条 recognised text, with some punctuation.`, duration: i * 37, ok: true });
  }
  const text = JSON.stringify(records);
  const writes = [];
  for (let i = 0; i < 33; i++) {
    const t0 = performance.now();
    await writeTextFile(file, text);
    if (i >= 3) writes.push(performance.now() - t0);
  }
  // The clock is coarse in the web view: small calls are timed in batches, per call.
  const batch = 20;
  const checks = [];
  for (let i = 0; i < 43; i++) {
    const t0 = performance.now();
    for (let k = 0; k < batch; k++) await exists(file);
    if (i >= 3) checks.push((performance.now() - t0) / batch);
  }
  await invoke('plugin:contract|report', { results: { bytes: new TextEncoder().encode(text).length, writes, checks } });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
