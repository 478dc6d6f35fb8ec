// Drives the image, menu and tray modules of @tauri-apps/api against the host: images from RGBA,
// PNG and ICO bytes and a file; a menu built, edited and set as the window's menu bar, whose items
// the host chooses in GTK's own widgets (menu bar and context menu) so that their actions run;
// trays made, changed and taken away beside the host's own tray.
import { invoke } from '@tauri-apps/api/core';
import { LogicalPosition } from '@tauri-apps/api/dpi';
import { Image } from '@tauri-apps/api/image';
import { CheckMenuItem, IconMenuItem, Menu, MenuItem, PredefinedMenuItem, Submenu } from '@tauri-apps/api/menu';
import { TrayIcon } from '@tauri-apps/api/tray';
import { step as record, within } from './steps.js';

const results = {};
const step = (name, fn) => record(results, name, fn, 15000);

// Resolves with the item's id once its action has run.
function acted() {
  let done;
  const promise = new Promise((resolve) => (done = resolve));
  return { action: (id) => done(id), promise };
}

async function run() {
  const fixture = await invoke('plugin:contract|fixture');
  let red;
  await step('images', async () => {
    red = await Image.new(new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128]), 2, 1);
    const png = await Image.fromBytes(new Uint8Array(fixture.png));
    const ico = await Image.fromBytes(fixture.ico);
    const file = await Image.fromPath(fixture.pngPath);
    const out = {
      size: await red.size(),
      rgba: Array.from(await red.rgba()),
      png: Array.from(await png.rgba()),
      ico: Array.from(await ico.rgba()),
      file: await file.size(),
    };
    await png.close();
    out.closed = await png.size().catch((e) => `thrown: ${e}`);
    return out;
  });
  await step('badImage', () => Image.fromBytes([1, 2, 3]).then(() => 'made'));
  await step('shortRgba', () => Image.new([1, 2, 3], 2, 1).then(() => 'made'));

  const open = acted();
  const wrap = acted();
  const fromBar = acted();
  let menu;
  let check;
  await step('build', async () => {
    check = await CheckMenuItem.new({ id: 'wrap', text: 'Wrap', checked: false, action: wrap.action });
    const icon = await IconMenuItem.new({ id: 'pic', text: 'Picture', icon: red });
    menu = await Menu.new({
      items: [
        { id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O', action: open.action },
        check,
        { id: 'more', text: 'More', items: [{ item: 'Separator' }, { item: 'Copy' }, { id: 'deep', text: 'Deep', action: fromBar.action }] },
        icon,
      ],
    });
    await menu.prepend(await PredefinedMenuItem.new({ item: 'Separator' }));
    await menu.insert(await MenuItem.new({ id: 'late', text: 'Late', enabled: false }), 1);
    const items = await menu.items();
    const item = await menu.get('open');
    await item.setText('Open…');
    const removed = await menu.removeAt(0);
    return {
      kinds: items.map((i) => `${i.id}/${i.kind}`).slice(1),
      text: await item.text(),
      enabled: await (await menu.get('late')).isEnabled(),
      checked: await check.isChecked(),
      removed: removed.kind,
      missing: await menu.get('nothing'),
    };
  });
  await step('badAccelerator', () => check.setAccelerator('Ctrl+Hyper'));

  await step('windowMenu', async () => {
    const first = await menu.setAsWindowMenu();
    const bar = await invoke('plugin:contract|menubar');
    await invoke('plugin:contract|choose', { where: 'bar', path: ['More', 'Deep'] });
    const chosen = await within(10000, fromBar.promise);
    const other = await Menu.new({ items: [{ text: 'Other' }] });
    const previous = await other.setAsWindowMenu();
    return { first, bar, chosen, previous: (await previous.items()).length, after: await invoke('plugin:contract|menubar') };
  });

  await step('popup', async () => {
    await menu.popup(new LogicalPosition(20, 30));
    const shown = await invoke('plugin:contract|popup');
    await invoke('plugin:contract|choose', { where: 'popup', path: ['Wrap'] });
    const chosen = await within(10000, wrap.promise);
    await menu.popup();
    await invoke('plugin:contract|choose', { where: 'popup', path: ['Open…'] });
    return { shown, chosen, checked: await check.isChecked(), open: await within(10000, open.promise) };
  });

  await step('defaultMenu', async () => {
    const made = await Menu.default();
    return Promise.all((await made.items()).map((i) => i.text()));
  });

  await step('tray', async () => {
    const tray = await TrayIcon.new({ id: 'page-tray', icon: red, menu, tooltip: 'Hello', title: 'T' });
    const again = await TrayIcon.new({ id: 'page-tray' }).catch((e) => `thrown: ${e}`);
    await tray.setTooltip('Changed');
    await tray.setTitle('42');
    await tray.setTempDirPath(fixture.dir);
    await tray.setIcon(fixture.png);
    await tray.setVisible(false);
    await tray.setIconAsTemplate(true);
    await tray.setShowMenuOnLeftClick(false);
    await menu.append({ text: 'Added' });
    const made = await invoke('plugin:contract|trays');
    const own = await TrayIcon.getById('host-tray');
    await own.close();
    await TrayIcon.removeById('host-tray');
    const found = (await TrayIcon.getById('page-tray')) !== null;
    await tray.close();
    const other = await TrayIcon.new({});
    await TrayIcon.removeById(other.id);
    return { id: tray.id, again, made, found, none: await TrayIcon.getById('none'), left: await invoke('plugin:contract|trays') };
  });

  await invoke('plugin:contract|report', { results });
}

run().catch((error) => invoke('plugin:contract|report', { results: { crashed: String(error) } }));
