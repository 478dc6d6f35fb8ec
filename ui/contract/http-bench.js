// The page half of bench/http: reads a large body through the real @tauri-apps/plugin-http
// package as a page does (fetch, then the body's reader to its end), and times the first piece of a
// small streamed answer. After each of its runs the host runs curl on the same address
// ("plugin:contract|curl"), so both see the same load on the machine.
import { invoke } from '@tauri-apps/api/core';
import { fetch } from '@tauri-apps/plugin-http';

let pieces = 0;

async function readAll(url, through = fetch) {
  const response = await through(url);
  const reader = response.body.getReader();
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return bytes;
    bytes += value.byteLength;
    pieces += 1;
  }
}

async function firstPiece(url, through = fetch) {
  const t0 = performance.now();
  const response = await through(url);
  const reader = response.body.getReader();
  await reader.read();
  const took = performance.now() - t0;
  await reader.cancel();
  return took;
}

async function run() {
  const base = await invoke('plugin:contract|server');
  const rounds = await invoke('plugin:contract|rounds');
  const downloads = [];
  const curlDownloads = [];
  let bytes = 0;
  for (let i = 0; i < rounds + 1; i++) {
    const t0 = performance.now();
    bytes = await readAll(`${base}/big`);
    const took = performance.now() - t0;
    const curl = await invoke('plugin:contract|curl', { path: '/big' });
    if (i > 0) {
      downloads.push(took);
      curlDownloads.push(curl.total);
    }
  }
  // The engine's own fetch of the same address: what any way of carrying bytes into a page can reach.
  const engineDownloads = [];
  for (let i = 0; i < rounds + 1; i++) {
    const t0 = performance.now();
    await readAll(`${base}/big`, window.fetch);
    if (i > 0) engineDownloads.push(performance.now() - t0);
  }
  const engineFirsts = [];
  for (let i = 0; i < 33; i++) {
    const took = await firstPiece(`${base}/small`, window.fetch);
    if (i >= 3) engineFirsts.push(took);
  }
  const firsts = [];
  const curlFirsts = [];
  for (let i = 0; i < 33; i++) {
    const took = await firstPiece(`${base}/small`);
    const curl = await invoke('plugin:contract|curl', { path: '/small' });
    if (i >= 3) {
      firsts.push(took);
      curlFirsts.push(curl.first);
    }
  }
  await invoke('plugin:contract|report', { results: { bytes, pieces, downloads, curlDownloads, firsts, curlFirsts, engineDownloads, engineFirsts } });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
