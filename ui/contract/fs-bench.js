// The page half of bench/fs: times write_text_file of a 1 MB JSON text and a small exists call
// through the real @tauri-apps/plugin-fs package, from the call to its answer, and reports them.
// After each write the host writes the same bytes by the plain route ("plugin:contract|plain"), so
// both see the same load on the machine.
import { invoke } from '@tauri-apps/api/core';
import { appDataDir, join } from '@tauri-apps/api/path';
import { exists, writeTextFile } from '@tauri-apps/plugin-fs';

async function run() {
  const file = `${await appDataDir()}/dk_recordings.json`;
  const records = [];
  for (let size = 0; size < 1024 * 1024; ) {
    const i = records.length;
    records.push({ id: `rec-${i}`, text: `第${i}条 recognised text, with some punctuation.`, duration: i * 37, ok: true });
    size += JSON.stringify(records[i]).length + 1;
  }
  const text = JSON.stringify(records);
  const writes = [];
  const plain = [];
  for (let i = 0; i < 33; i++) {
    const t0 = performance.now();
    await writeTextFile(file, text);
    const took = performance.now() - t0;
    const reference = await invoke('plugin:contract|plain');
    if (i >= 3) {
      writes.push(took);
      plain.push(reference);
    }
  }
  // The clock is coarse in the web view: small calls are timed in batches, per call. A join, answered
  // at once without touching the disk, shows what any invoke costs.
  const perCall = async (call) => {
    const batch = 20;
    const times = [];
    for (let i = 0; i < 43; i++) {
      const t0 = performance.now();
      for (let k = 0; k < batch; k++) await call();
      if (i >= 3) times.push((performance.now() - t0) / batch);
    }
    return times;
  };
  const checks = await perCall(() => exists(file));
  const joins = await perCall(() => join(file, 'x'));
  await invoke('plugin:contract|report', { results: { bytes: new TextEncoder().encode(text).length, writes, plain, checks, joins } });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
