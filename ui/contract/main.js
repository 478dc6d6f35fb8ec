// Drives the native host through the real @tauri-apps/api package: invoke (JSON, errors, bytes both
// ways), listen/emit/unlisten, a channel, the window metadata, and a refused navigation. The
// results go back with one last invoke.
import { Channel, invoke } from '@tauri-apps/api/core';
import { emit, listen } from '@tauri-apps/api/event';
import { getCurrentWindow } from '@tauri-apps/api/window';
import { step as record } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn);
const out = document.getElementById('out');

async function run() {
  if (sessionStorage.getItem('navigated')) {
    // A refused navigation must leave this document in place; a reload would land here.
    await invoke('plugin:contract|report', { results: { reloaded: true } });
    return;
  }
  await step('label', async () => getCurrentWindow().label);
  await step('echo', () => invoke('plugin:contract|echo', { text: 'quote " backslash \\ line\u2028end', n: [1, 2.5] }));
  await step('error', () => invoke('plugin:contract|fail'));
  await step('bytesAnswer', async () => Array.from(new Uint8Array(await invoke('plugin:contract|bytes'))));
  await step('bytesBody', () => invoke('plugin:contract|count', new Uint8Array([1, 2, 3, 4, 250])));
  await step('event', async () => {
    let resolve;
    const got = new Promise((r) => (resolve = r));
    const unlisten = await listen('contract-ping', (event) => resolve({ name: event.event, payload: event.payload }));
    await invoke('plugin:contract|ping_me', { n: 7 });
    const value = await got;
    unlisten();
    return value;
  });
  await step('afterUnlisten', async () => {
    let calls = 0;
    const unlisten = await listen('contract-ping', () => calls++);
    await unlisten();
    await invoke('plugin:contract|ping_me', { n: 8 });
    await new Promise((r) => setTimeout(r, 200));
    return calls;
  });
  await step('refused', () => invoke('plugin:misc|is_online'));
  await step('emit', async () => {
    await emit('page-says', { hello: 'native' });
    return 'sent';
  });
  await step('channel', async () => {
    const messages = [];
    let done;
    const finished = new Promise((r) => (done = r));
    const channel = new Channel((message) => {
      messages.push(message);
      if (messages.length === 5) done();
    });
    const answer = await invoke('plugin:contract|stream', { onEvent: channel, count: 5 });
    await finished;
    return { answer, messages };
  });
  await step('navigation', async () => {
    sessionStorage.setItem('navigated', '1');
    window.location.href = 'https://example.invalid/elsewhere';
    await new Promise((r) => setTimeout(r, 500));
    sessionStorage.removeItem('navigated');
    return window.location.href;
  });
  out.textContent = JSON.stringify(results, null, 2);
  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
