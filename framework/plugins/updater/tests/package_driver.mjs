// Drives the pinned @tauri-apps/plugin-updater as a page would, over the line protocol of
// `dorrinkale --ipc-stdio` (framework/headless.hpp): invokes go to standard output, answers and
// channel messages come from standard input. Writes what the page saw to the report file.
//
//   node package_driver.mjs <plugin-updater's dist-js/index.js> <report.json> <scenario>
//   scenario "install": check() then downloadAndInstall(); "pair": check(), download(), install()
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

const [packagePath, reportPath, scenario] = process.argv.slice(2);

globalThis.window = globalThis;
const callbacks = new Map();
const pending = new Map();
let nextCallback = 1;
let nextCall = 1;
window.__TAURI_INTERNALS__ = {
  transformCallback(callback) {
    const id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  },
  unregisterCallback(id) {
    callbacks.delete(id);
  },
  invoke(cmd, args) {
    const id = nextCall++;
    process.stdout.write(JSON.stringify({ cmd, args, id }) + '\n');
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  },
};

createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.type === 'answer') {
    const call = pending.get(m.id);
    pending.delete(m.id);
    if (m.ok) call.resolve(m.json);
    else call.reject(m.error);
  } else if (m.type === 'channel') {
    callbacks.get(m.channel)?.(m.end ? { end: true, index: m.index } : { message: m.message, index: m.index });
  }
});

const report = { update: null, events: [], error: null };
try {
  const { check } = await import(pathToFileURL(packagePath).href);
  const update = await check({ headers: { 'X-Request-Data': 'device-data' } });
  if (update) {
    const { available, currentVersion, version, date, body, rawJson } = update;
    report.update = { available, currentVersion, version, date, body, version_in_raw: rawJson.version };
    const onEvent = (event) => report.events.push(event);
    if (scenario === 'pair') {
      await update.download(onEvent);
      await update.install();
    } else {
      await update.downloadAndInstall(onEvent);
    }
  }
} catch (error) {
  report.error = String(error);
}
writeFileSync(reportPath, JSON.stringify(report));
process.exit(0);
