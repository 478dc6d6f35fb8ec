// Drives the window, web-view, dpi and app modules of @tauri-apps/api, @tauri-apps/plugin-os and
// @tauri-apps/plugin-clipboard-manager against the host: what the interface asks of its own window,
// the identity and OS values, clipboard text, refusals, and files dropped on the web view (the host
// drags them from a window of its own with the X pointer).
import { getBundleType, getIdentifier, getName, getTauriVersion, getVersion } from '@tauri-apps/api/app';
import { invoke } from '@tauri-apps/api/core';
import { LogicalSize, PhysicalSize } from '@tauri-apps/api/dpi';
import { getCurrentWebview } from '@tauri-apps/api/webview';
import { currentMonitor, cursorPosition, getCurrentWindow, monitorFromPoint } from '@tauri-apps/api/window';
import { readText, writeText } from '@tauri-apps/plugin-clipboard-manager';
import * as os from '@tauri-apps/plugin-os';
import { step as record, within } from './steps.js';

const results = {};
const step = (name, fn, ms) => record(results, name, fn, ms);

// The page itself must not open what is dropped on it.
for (const type of ['dragover', 'drop']) document.addEventListener(type, (event) => event.preventDefault());

async function run() {
  const win = getCurrentWindow();
  await step('os', async () => ({
    platform: os.platform(),
    type: os.type(),
    family: os.family(),
    arch: os.arch(),
    eol: os.eol(),
    exeExtension: os.exeExtension(),
    version: os.version(),
    sameVersion: (await invoke('plugin:os|version')) === os.version(),
    locale: await os.locale(),
  }));
  await step('hostname', () => os.hostname());
  await step('app', async () => ({
    version: await getVersion(),
    name: await getName(),
    identifier: await getIdentifier(),
    tauri: await getTauriVersion(),
    bundle: await getBundleType(),
  }));
  await step('window', async () => ({
    label: win.label,
    webview: getCurrentWebview().label,
    title: await win.title(),
    visible: await win.isVisible(),
    scale: await win.scaleFactor(),
    inner: await win.innerSize(),
    webviewSize: await getCurrentWebview().size(),
    monitor: (await currentMonitor())?.size,
  }));
  // The indicator's resize: compare in logical pixels, set a logical size, read it back.
  await step('resize', async () => {
    const scale = await win.scaleFactor();
    await win.setSize(new LogicalSize(420, 300));
    let size;
    for (let i = 0; i < 50; i++) {
      size = (await win.innerSize()).toLogical(scale);
      if (size.width === 420 && size.height === 300) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    await win.setSize(new PhysicalSize(640, 480));
    return { width: size.width, height: size.height };
  });
  await step('focusAndShow', async () => [await win.setFocus(), await win.show()]);
  await step('abilities', async () => ({
    resizable: await win.isResizable(),
    closable: await win.isClosable(),
    enabled: await win.isEnabled(),
    maximizable: await win.isMaximizable(),
    minimizable: await win.isMinimizable(),
    theme: await win.theme(),
    innerBelowOuter: await (async () => {
      const [inner, outer] = [await win.innerPosition(), await win.outerPosition()];
      return inner.x >= outer.x && inner.y >= outer.y;
    })(),
    monitor: (await monitorFromPoint(10, 10))?.size,
    nowhere: await monitorFromPoint(-5000, -5000),
    cursor: await invoke('plugin:contract|pointer_to', { x: 123, y: 45 }).then(() => cursorPosition()),
  }));
  // What the framework's own page scripts ask for: the title bar's double click (twice, so nothing
  // changes) and the inspector's shortcut, which does nothing where the inspector is off.
  await step('internal', async () => [
    await invoke('plugin:window|internal_toggle_maximize', { label: 'main' }),
    await invoke('plugin:window|internal_toggle_maximize', { label: 'main' }),
    await invoke('plugin:webview|internal_toggle_devtools', { label: 'main' }),
  ]);
  await step('hide', () => win.hide());
  await step('clipboardWrite', async () => {
    await writeText('from the page ✓ "quoted"\nsecond line');
    return 'written';
  });
  await step('clipboardRead', () => readText());
  await step(
    'drop',
    async () => {
      const types = [];
      let enterPaths = null;
      let dropped;
      const drop = new Promise((r) => (dropped = r));
      const unlisten = await getCurrentWebview().onDragDropEvent((event) => {
        const { type } = event.payload;
        if (types[types.length - 1] !== type) types.push(type);
        if (type === 'enter') enterPaths = event.payload.paths;
        if (type === 'drop') dropped(event.payload);
      });
      await invoke('plugin:contract|drag_files');
      const payload = await within(15000, drop);
      await unlisten();
      return { types, enterPaths, paths: payload.paths, position: payload.position };
    },
    20000,
  );
  // The title bar's drag: a press on it asks for the drag, the pointer moves the window by (50, 40).
  await step(
    'titleBarDrag',
    async () => {
      const bar = document.createElement('div');
      bar.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:40px;z-index:9';
      const asked = new Promise((r) =>
        bar.addEventListener('mousedown', () => win.startDragging().then(r, r), { once: true }),
      );
      document.body.append(bar);
      const before = await win.outerPosition();
      await invoke('plugin:contract|drag_window');
      const answer = await within(10000, asked);
      await new Promise((r) => setTimeout(r, 2500));
      const after = await win.outerPosition();
      bar.remove();
      return { answer: answer ?? null, moved: { x: after.x - before.x, y: after.y - before.y } };
    },
    20000,
  );
  // With no button held the window does not move (nor stick to the pointer).
  await step('startDragging', async () => {
    const before = await win.outerPosition();
    await win.startDragging();
    await new Promise((r) => setTimeout(r, 200));
    const after = await win.outerPosition();
    return before.x === after.x && before.y === after.y ? 'stayed' : 'moved';
  });
  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
