// Drives the dialog, opener, autostart, deep-link and process plugins through the real pinned
// packages, as the interface calls them. The host queues the dialog answers, records what reached
// the desktop and checks the results, which the page saves before it asks the process to exit.
import { invoke } from '@tauri-apps/api/core';
import { disable, enable, isEnabled } from '@tauri-apps/plugin-autostart';
import { getCurrent, onOpenUrl } from '@tauri-apps/plugin-deep-link';
import { ask, confirm, message, open, save } from '@tauri-apps/plugin-dialog';
import { openPath, openUrl, revealItemInDir } from '@tauri-apps/plugin-opener';
import { exit } from '@tauri-apps/plugin-process';
import { step as record } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn);
const audio = [{ name: 'Audio/Video', extensions: ['wav', 'mp3', 'm4a', 'mp4', 'mov', 'webm'] }];

async function run() {
  const { folder } = await invoke('plugin:contract|setup');
  await step('openMany', () => open({ multiple: true, filters: audio }));
  await step('openOne', () => open({ filters: audio }));
  await step('openCancelled', () => open({ multiple: true, filters: audio }));
  await step('save', () => save({ defaultPath: `${folder}/talk.txt`, filters: [{ name: 'Text', extensions: ['txt'] }] }));
  await step('saveCancelled', () => save({ defaultPath: `${folder}/talk.txt` }));
  await step('ask', () => ask('Delete this recording?', { title: 'Delete', kind: 'warning' }));
  await step('confirmClosed', () => confirm('Clear all?'));
  await step('confirmCustom', () => confirm('Clear all?', { okLabel: 'Clear', cancelLabel: 'Keep' }));
  await step('message', () => message('Saved', { title: 'Export' }));

  const done = (promise) => promise.then(() => 'done');
  await step('openUrl', () => done(openUrl('https://example.com/help?lang=en')));
  await step('openFileUrl', () => openUrl('file:///etc/passwd'));
  await step('openPath', () => done(openPath(folder)));
  await step('openRelative', () => openPath('recordings'));
  await step('revealMissing', () => revealItemInDir(`${folder}/gone.wav`));

  await step('autostart', async () => {
    const before = await isEnabled();
    await enable();
    const enabled = await isEnabled();
    await disable();
    return [before, enabled, await isEnabled()];
  });

  await step('deepLinkCurrent', () => getCurrent());
  await step('deepLinkEvent', async () => {
    let resolve;
    const got = new Promise((r) => (resolve = r));
    const unlisten = await onOpenUrl((urls) => resolve(urls));
    await invoke('plugin:contract|second_launch');
    const urls = await got;
    unlisten();
    return urls;
  });

  await invoke('plugin:contract|save_results', { results });
  await exit(7);
}

run().catch((error) => invoke('plugin:contract|save_results', { results: { crashed: String(error) } }));
