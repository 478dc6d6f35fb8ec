// The fake host refuses what the program's permission lists refuse, with the program's texts, and
// speaks the init script's protocol both ways.
import { Channel, invoke } from '@tauri-apps/api/core';
import { emit, listen } from '@tauri-apps/api/event';
import { exists, mkdir, readTextFile, writeTextFile } from '@tauri-apps/plugin-fs';
import { openUrl } from '@tauri-apps/plugin-opener';
import { describe, expect, it } from 'vitest';
import { useFakeHost } from '../vitest/page-host';
import { HOME } from './fake-host';

const APPDATA = `${HOME}/.local/share/zid.avedozidiri`;

describe('fake host', () => {
  it('refuses commands and paths exactly as the permission lists do', async () => {
    const host = useFakeHost();
    const refusals: [() => Promise<unknown>, string][] = [
      [() => invoke('plugin:misc|is_online'), 'Command plugin:misc|is_online not allowed by ACL'],
      [() => invoke('plugin:keyhook|is_listening'), 'Command plugin:keyhook|is_listening not allowed by ACL'],
      [() => invoke('plugin:shell|execute'), 'Command plugin:shell|execute not allowed by ACL'],
      [() => invoke('get_app_info'), 'Command get_app_info not found'],
      [() => mkdir(`${HOME}/Desktop/x`), `forbidden path: ${HOME}/Desktop/x`],
      [() => readTextFile('/etc/passwd'), 'forbidden path: /etc/passwd'],
      [() => readTextFile(`${APPDATA}/../../../../../etc/passwd`), `forbidden path: ${APPDATA}/../../../../../etc/passwd`],
      [() => exists(`${HOME}/.ssh/id_rsa`), `forbidden path: ${HOME}/.ssh/id_rsa`],
    ];
    for (const [call, text] of refusals) await expect(call()).rejects.toBe(text);
    expect(host.calls.filter((c) => c.refused).length).toBe(4);

    // Granted: the application folder (unscoped mkdir) and files anywhere in the user folders.
    await mkdir(`${APPDATA}/models`, { recursive: true });
    await writeTextFile(`${APPDATA}/a.json`, '{"ü": 1}');
    expect(await readTextFile(`${APPDATA}/a.json`)).toBe('{"ü": 1}');
    host.fs.write(`${HOME}/Music/talk.mp3`, 'id3', true);
    expect(await exists(`${HOME}/Music/talk.mp3`)).toBe(true);
    await expect(invoke('plugin:keyhook|stop_listen')).rejects.toBe('Command stop_listen not found');
  });

  it('checks URLs against the opener and web-request scopes before any answer', async () => {
    const host = useFakeHost();
    host.on('plugin:opener|open_url', () => null);
    host.on('plugin:http|fetch', () => 1);
    await expect(openUrl('https://example.org/a')).resolves.toBeUndefined();
    expect(host.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: 'https://example.org/a' });
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd');
    const fetchOf = (url: string) => invoke('plugin:http|fetch', { clientConfig: { method: 'POST', url, headers: [], data: null } });
    await expect(fetchOf('http://127.0.0.1:11434/v1/chat/completions')).resolves.toBe(1);
    await expect(fetchOf('http://localhost.evil.example:11434/v1')).rejects.toBe(
      'url not allowed on the configured scope: http://localhost.evil.example:11434/v1',
    );
    await expect(fetchOf('http://192.168.1.5:11434/v1')).rejects.toBe('url not allowed on the configured scope: http://192.168.1.5:11434/v1');
  });

  it('delivers events, emitted ones and channel messages to the page', async () => {
    const host = useFakeHost();
    const got: unknown[] = [];
    const stop = await listen<string>('menu:show-about', (e) => got.push(e.payload));
    await host.emit('menu:show-about', 'x');
    await emit('menu:show-about', 'from page');
    stop();
    await host.emit('menu:show-about', 'after');
    expect(got).toEqual(['x', 'from page']);

    host.on('plugin:misc|download_file', async (args, call) => {
      const channel = call.host.channel(args.onProgress, call.window);
      await channel.send({ downloaded: 1, total: 2, progress: 50 });
      await channel.send({ downloaded: 2, total: 2, progress: 100 });
      await channel.end();
      return args.filePath;
    });
    const messages: unknown[] = [];
    const channel = new Channel<unknown>((m) => messages.push(m));
    expect(await invoke('plugin:misc|download_file', { url: 'https://x/y', filePath: '/p', headers: {}, onProgress: channel })).toBe('/p');
    expect(messages).toEqual([
      { downloaded: 1, total: 2, progress: 50 },
      { downloaded: 2, total: 2, progress: 100 },
    ]);
  });
});
