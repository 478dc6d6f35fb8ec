// Local files through the asset protocol, as the interface loads them: byte ranges with fetch, a
// refusal outside the scope, and an <audio> element that plays the address `convertFileSrc` gives
// and seeks in it. The host names the files with "plugin:contract|files".
import { convertFileSrc, invoke } from '@tauri-apps/api/core';
import { within } from './steps.js';

const results = {};
// Media may take longer than the shared steps allow: a step of its own with a longer limit.
async function step(name, fn) {
  try {
    results[name] = await within(30000, fn());
  } catch (error) {
    results[name] = { thrown: error instanceof Error ? `Error: ${error.message}` : error };
  }
}

const once = (target, event) =>
  new Promise((resolve, reject) => {
    target.addEventListener(event, resolve, { once: true });
    target.addEventListener('error', () => reject(new Error(`media error ${target.error && target.error.code}`)), { once: true });
  });

async function run() {
  const files = await invoke('plugin:contract|files');
  const url = convertFileSrc(files.wav);
  await step('whole', async () => {
    const response = await fetch(url);
    return { status: response.status, type: response.headers.get('content-type'), bytes: (await response.arrayBuffer()).byteLength };
  });
  await step('range', async () => {
    const response = await fetch(url, { headers: { Range: 'bytes=44-143' } });
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, range: response.headers.get('content-range'), bytes: bytes.length, first: bytes[0] };
  });
  await step('tail', async () => {
    const response = await fetch(url, { headers: { Range: `bytes=${files.size - 10}-` } });
    return { status: response.status, range: response.headers.get('content-range'), bytes: (await response.arrayBuffer()).byteLength };
  });
  await step('outside', async () => (await fetch(convertFileSrc(files.outside))).status);
  await step('play', async () => {
    const audio = document.createElement('audio');
    audio.muted = true;
    audio.preload = 'auto';
    document.body.appendChild(audio);
    const loaded = once(audio, 'loadedmetadata');
    audio.addEventListener('error', () => (results.mediaError = audio.error && `${audio.error.code} ${audio.error.message}`));
    audio.src = url;
    await within(15000, loaded);
    const duration = audio.duration;
    const seeked = once(audio, 'seeked');
    audio.currentTime = 3.5;
    await within(15000, seeked);
    const afterSeek = audio.currentTime;
    await audio.play().catch(() => {});
    await new Promise((r) => setTimeout(r, 500));
    return { duration: Math.round(duration * 10) / 10, afterSeek, src: audio.currentSrc.split(':')[0], readBack: audio.src === url };
  });
  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
