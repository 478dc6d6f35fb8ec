// Drives the http plugin through the real @tauri-apps/plugin-http package: a server-sent event
// stream read piece by piece (the host's server sends each event only once the page has the one
// before), a stream aborted in the middle, a refused address and an error status. The host checks
// the results it receives with the last invoke.
import { invoke } from '@tauri-apps/api/core';
import { fetch } from '@tauri-apps/plugin-http';
import { step as record } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn);

async function run() {
  const base = await invoke('plugin:contract|server');
  const decoder = new TextDecoder();

  await step('sse', async () => {
    const response = await fetch(`${base}/events`, { headers: { Accept: 'text/event-stream' } });
    const reader = response.body.getReader();
    const pieces = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const text = decoder.decode(value);
      pieces.push(text);
      await invoke('plugin:contract|got', { text });
    }
    return { status: response.status, type: response.headers.get('content-type'), pieces };
  });

  await step('abort', async () => {
    const controller = new AbortController();
    const response = await fetch(`${base}/stall`, { signal: controller.signal });
    const reader = response.body.getReader();
    const first = decoder.decode((await reader.read()).value);
    controller.abort();
    try {
      await reader.read();
      return { first, next: 'read on' };
    } catch (error) {
      return { first, next: String(error) };
    }
  });

  await step('refused', () => fetch('http://192.168.1.1/'));

  await step('unauthorized', async () => {
    const response = await fetch(`${base}/denied`, { method: 'POST', body: '{}' });
    return { status: response.status, statusText: response.statusText, ok: response.ok };
  });

  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
