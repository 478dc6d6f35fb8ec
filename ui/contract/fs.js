// Drives the fs and path plugins through the real @tauri-apps/plugin-fs and @tauri-apps/api/path
// packages: every call the interface makes, bytes both ways, a refusal and an error text. The host
// prepares the folders and checks the results it receives with the last invoke.
import { invoke } from '@tauri-apps/api/core';
import * as path from '@tauri-apps/api/path';
import {
  BaseDirectory,
  exists,
  lstat,
  mkdir,
  open,
  readDir,
  readFile,
  readTextFile,
  readTextFileLines,
  remove,
  size,
  stat,
  writeFile,
  writeTextFile,
} from '@tauri-apps/plugin-fs';
import { step as record } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn);

async function run() {
  const appData = await path.appDataDir();
  const desktop = await path.desktopDir();
  const models = await path.join(appData, 'models');
  results.dirs = { appData, desktop, home: await path.homeDir(), appLog: await path.appLogDir() };
  await step('path', async () => ({
    join: await path.join(appData, 'recordings', '..', 'recordings', 'a.wav'),
    dirname: await path.dirname(`${appData}/recordings/a.wav`),
    basename: await path.basename(`${appData}/recordings/a.wav`, '.wav'),
    extname: await path.extname('/x/Talk.MP3'),
    normalize: await path.normalize('/a/./b/../c/'),
    isAbsolute: [await path.isAbsolute(appData), await path.isAbsolute('models')],
    resolve: await path.resolve('/a', 'b', '../c'),
    sep: path.sep(),
  }));
  await step('noExtension', () => path.extname('/x/README'));

  await step('mkdir', async () => {
    await mkdir(`${models}/deep/er`, { recursive: true });
    return [await exists(`${models}/deep/er`), await exists('models', { baseDir: BaseDirectory.AppData })];
  });
  await step('mkdirDesktop', () => mkdir(`${desktop}/x`));
  await step('text', async () => {
    const text = JSON.stringify({ lang: '日本語', quote: '"\\' }, null, 2);
    await writeTextFile('dk_config.json', text, { baseDir: BaseDirectory.AppData });
    return (await readTextFile(`${appData}/dk_config.json`)) === text;
  });
  await step('bytesOut', async () => {
    const bytes = new Uint8Array(256).map((_, i) => i);
    await writeFile(`${appData}/out.bin`, bytes);
    return (await size(`${appData}/out.bin`));
  });
  await step('bytesIn', async () => Array.from(await readFile(`${appData}/from-host.bin`)));
  await step('missing', () => readTextFile(`${appData}/missing.json`));
  await step('stat', async () => {
    const info = await stat(`${appData}/dk_config.json`);
    const link = await lstat(`${appData}/dk_config.json`);
    return { isFile: info.isFile, isDirectory: info.isDirectory, mtime: info.mtime instanceof Date, same: link.ino === info.ino };
  });
  await step('readDir', async () => (await readDir(appData)).map((e) => `${e.name}:${e.isDirectory ? 'dir' : 'file'}`).sort());
  await step('lines', async () => {
    const lines = [];
    for await (const line of await readTextFileLines(`${appData}/from-host.txt`)) lines.push(line);
    return lines;
  });
  await step('handle', async () => {
    const file = await open(`${appData}/handle.txt`, { write: true, create: true, truncate: true });
    const written = await file.write(new TextEncoder().encode('héllo'));
    const info = await file.stat();
    await file.close();
    return { written, size: info.size, text: await readTextFile(`${appData}/handle.txt`) };
  });
  await step('closedHandle', async () => {
    const file = await open(`${appData}/handle.txt`, { read: true });
    await file.close();
    return file.stat();
  });
  await step('desktopWrite', async () => {
    await writeTextFile(`${desktop}/notes.txt`, 'from the page');
    return exists(`${desktop}/notes.txt`);
  });
  await step('remove', async () => {
    await remove(models, { recursive: true });
    return exists(models);
  });
  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
