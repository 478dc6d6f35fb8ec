// Drives the global-shortcut plugin through the real @tauri-apps/plugin-global-shortcut package: a
// combination registered by the page fires its handler when the host presses the keys through
// XTest, and the refusals: a combination registered twice, one the host holds from another X
// client, a text that names no key.
import { invoke } from '@tauri-apps/api/core';
import { isRegistered, register, unregister, unregisterAll } from '@tauri-apps/plugin-global-shortcut';
import { step as record, within } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn, 15000);

async function run() {
  await step('press', async () => {
    const events = [];
    let released;
    const done = new Promise((r) => (released = r));
    await register('CommandOrControl+Shift+K', (event) => {
      events.push(event);
      if (event.state === 'Released') released();
    });
    const registered = await isRegistered('ctrl+shift+k');
    await invoke('plugin:contract|press_ctrl_shift_k');
    await within(10000, done);
    return { registered, events };
  });
  await step('twice', () => register('Ctrl+Shift+K', () => {}));
  await step('heldElsewhere', () => register(['Alt+F1', 'Ctrl+Alt+D'], () => {}));
  await step('nothingKept', () => isRegistered('Alt+F1'));
  await step('noKey', () => register('Ctrl+Hyper', () => {}));
  await step('unregister', async () => {
    await unregister('CommandOrControl+Shift+K');
    return isRegistered('ctrl+shift+k');
  });
  await step('unregisterAll', async () => {
    await register(['F3', 'F4'], () => {});
    await unregisterAll();
    return [await isRegistered('F3'), await isRegistered('F4')];
  });
  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
