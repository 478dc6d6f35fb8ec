import { describe, expect, it, vi } from 'vitest';
import { HOME, HostError } from '../../testing/host/fake-host';
import { APPDATA, freshWindow, keptBeside, settle, writesTo } from '../../testing/vitest/fixtures';
import { useFakeHost } from '../../testing/vitest/page-host';
import { FileService as StaticFileService } from './file-service';

async function freshFileService() {
  await freshWindow();
  const { FileService } = await import('./file-service');
  await FileService.init();
  return FileService;
}

describe('FileService names', () => {
  it.each([
    ['/home/u/Talk.MP3', 'Talk.MP3', 'mp3'],
    ['/home/u/a.tar.gz', 'a.tar.gz', 'gz'],
    ['/home/u/.hidden', '.hidden', ''],
    ['/home/u/notes', 'notes', ''],
    ['/home/u.d/notes', 'notes', ''],
    ['C:\\Users\\u\\Clip.Mp4', 'Clip.Mp4', 'mp4'],
    ['plain.wav', 'plain.wav', 'wav'],
    ['/home/u/trailing.', 'trailing.', ''],
  ])('%s', (path, name, extension) => {
    expect(StaticFileService.getFileName(path)).toBe(name);
    expect(StaticFileService.getFileExtension(path)).toBe(extension);
  });
});

describe('FileService', () => {
  it('resolves the data folder once and creates its three folders; no data file exists yet', async () => {
    const host = useFakeHost();
    const FileService = await freshFileService();
    await FileService.init();
    await settle();
    expect(FileService.appDataDir).toBe(APPDATA);
    expect(FileService.configFile).toBe(`${APPDATA}/dk_config.json`);
    expect(FileService.transcriptionsConfigFile).toBe(`${APPDATA}/dk_transcriptions.json`);
    expect(host.callsOf('plugin:path|resolve_directory')).toHaveLength(1);
    expect(host.fs.dirs()).toEqual(expect.arrayContaining(['models', 'recordings', 'transcriptions'].map((d) => `${APPDATA}/${d}`)));
    expect(host.fs.files()).toEqual([]);
    expect(FileService.getRecordingFilePath('1b9d')).toBe(`${APPDATA}/recordings/1b9d.wav`);
    expect(FileService.getModelFilePath('sensevoice-small.onnx')).toBe(`${APPDATA}/models/sensevoice-small.onnx`);
    for (const name of ['../dk_config.json', 'a/b.onnx', '..', '']) expect(() => FileService.getModelFilePath(name)).toThrow();
  });

  it('reads a missing, empty or broken file as null, and a file it may not read as an error', async () => {
    const host = useFakeHost();
    const FileService = await freshFileService();
    const error = vi.spyOn(console, 'error');
    const path = `${APPDATA}/dk_onboarding.json`;
    expect(await FileService.readJsonFile(path)).toBeNull();
    host.fs.write(path, '');
    expect(await FileService.readJsonFile(path)).toBeNull();
    host.fs.write(path, '{');
    expect(await FileService.readJsonFile(path)).toBeNull();
    expect(error).toHaveBeenCalled();
    host.fs.write(path, '{"isCompleted": true}');
    expect(await FileService.readJsonFile(path)).toEqual({ isCompleted: true });
    await expect(FileService.readJsonFile('/etc/passwd')).rejects.toBe('forbidden path: /etc/passwd');
  });

  it('writes through the atomic file write, one write per path at a time, in call order', async () => {
    const host = useFakeHost();
    const FileService = await freshFileService();
    const path = `${APPDATA}/dk_recordings.json`;
    const started: string[] = [];
    const release: (() => void)[] = [];
    host.on('plugin:fs|write_text_file', async (body, call) => {
      const text = new TextDecoder().decode(body);
      started.push(text);
      if (text.includes('"first"')) await new Promise<void>((r) => release.push(r));
      if (text.includes('"fails"')) throw new HostError('disk full');
      call.host.fs.write(decodeURIComponent(call.headers.path), text);
      return null;
    });
    const first = FileService.writeJsonFile(path, ['first']);
    const failing = FileService.writeJsonFile(path, ['fails']);
    const last = FileService.writeJsonFile(path, [{ state: 'last' }]);
    await settle();
    expect(started).toEqual(['[\n  "first"\n]']); // the others wait for it
    release[0]();
    await first;
    await expect(failing).rejects.toBe('disk full');
    await last;
    expect(started).toHaveLength(3);
    expect(new TextDecoder().decode(host.fs.read(path))).toBe('[\n  {\n    "state": "last"\n  }\n]');
    expect(writesTo(host, path)).toBe(3);
  });

  it('keeps a file it could not read beside it, byte for byte, before the first write over it', async () => {
    const host = useFakeHost();
    const FileService = await freshFileService();
    const path = `${APPDATA}/dk_recordings.json`;
    const broken = new Uint8Array([0x5b, 0x7b, 0x22, 0xff, 0xfe, 0x0a]); // '[{"' and bytes that are not UTF-8
    host.fs.write(path, broken);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await FileService.readJsonFile(path)).toBeNull();
    expect(host.fs.files().filter((f) => f.includes('.unreadable-'))).toEqual([]); // reading alone keeps nothing

    // The keeping fails (the disk is full): so does the write, and the file stays as it was.
    let diskFull = true;
    host.on('plugin:fs|write_file', (body, call) => {
      if (diskFull) throw new HostError('No space left on device (os error 28)');
      call.host.fs.write(decodeURIComponent(call.headers.path), body as Uint8Array);
      return null;
    });
    await expect(FileService.writeJsonFile(path, ['new'])).rejects.toBe('No space left on device (os error 28)');
    expect(host.fs.read(path)).toEqual(broken);

    diskFull = false;
    await FileService.writeJsonFile(path, ['new']);
    await FileService.writeJsonFile(path, ['newer']);
    const kept = host.fs.files().filter((f) => f.startsWith(`${path}.unreadable-`));
    expect(kept).toHaveLength(1);
    expect(host.fs.read(kept[0])).toEqual(broken);
    expect(host.fs.readText(path)).toBe('[\n  "newer"\n]');
    expect(warn).toHaveBeenCalledWith(`${path} could not be read; kept as ${kept[0]} before it is replaced`);

    // A value its owner refuses is kept too; a readable file, an empty one and a missing one are not.
    const settings = `${APPDATA}/dk_transcriptions.json`;
    host.fs.write(settings, '{"tasks": [1]}');
    expect(await FileService.readJsonFile(settings, Array.isArray)).toBeNull();
    await FileService.writeJsonFile(settings, []);
    expect(keptBeside(host, settings)).toEqual(['{"tasks": [1]}']);
    for (const content of ['[1]', '', null]) {
      const other = `${APPDATA}/dk_onboarding.json`;
      if (content === null) host.fs.remove(other);
      else host.fs.write(other, content);
      await FileService.readJsonFile(other, Array.isArray);
      await FileService.writeJsonFile(other, []);
      expect(keptBeside(host, other)).toEqual([]);
    }
  });

  it('answers sizes, presence and page addresses without failing', async () => {
    const host = useFakeHost();
    const FileService = await freshFileService();
    const wav = `${APPDATA}/recordings/abc.wav`;
    expect(await FileService.convertFilePathToUrl('')).toBe('');
    expect(await FileService.convertFilePathToUrl(wav)).toBe('');
    host.fs.write(wav, new Uint8Array(44), true);
    expect(await FileService.getRecordingFileUrl('abc')).toBe(`asset://localhost/${encodeURIComponent(wav)}`);
    expect(await FileService.getFileSize(wav)).toBe(44);
    await FileService.deleteRecordingFile('abc');
    expect(await FileService.convertFilePathToUrl(wav)).toBe('');
    await FileService.deleteRecordingFile('abc'); // already gone: nothing to do

    const media = `${HOME}/Videos/meeting.mp4`;
    host.fs.allocate(media, 3_000_000_000);
    expect(await FileService.getFileSize(media)).toBe(3_000_000_000);
    vi.spyOn(console, 'error');
    expect(await FileService.getFileSize(`${HOME}/Videos/missing.mp4`)).toBe(0);
    expect(await FileService.getFileSize('/etc/shadow')).toBe(0);
    expect(await FileService.modelExists('')).toBe(false);
    expect(await FileService.getModelSize('sensevoice-small.onnx')).toBe(0);

    host.fs.write(`${APPDATA}/recordings/x.wav`, 'x');
    await FileService.deleteRecordingsDir();
    expect(host.fs.exists(`${APPDATA}/recordings`)).toBe(false);
  });

  it('downloads through the misc plugin with the request headers and reports progress', async () => {
    const host = useFakeHost();
    host.answer('plugin:misc|encrypt_string', 'ENCRYPTED');
    const FileService = await freshFileService();
    host.on('plugin:misc|download_file', async (args, call) => {
      const channel = call.host.channel(args.onProgress, call.window);
      await channel.send({ downloaded: 5, total: 10, progress: 50 });
      await channel.end();
      return args.filePath;
    });
    const seen: number[][] = [];
    const target = FileService.getModelFilePath('sense-voice-medium.onnx');
    expect(await FileService.downloadFile('https://x.test/api/downloads/m?type=model', target, (...p) => seen.push(p))).toBe(target);
    expect(seen).toEqual([[5, 10, 50]]);
    expect(host.callsOf('plugin:misc|download_file')[0].args.headers).toEqual({ 'X-Request-Data': 'ENCRYPTED', 'User-Agent': navigator.userAgent });

    host.fail('plugin:misc|download_file', 'HTTP 404');
    const error = vi.spyOn(console, 'error');
    await expect(FileService.downloadFile('https://x.test/y', target, () => {})).rejects.toBe('HTTP 404');
    expect(error).toHaveBeenCalledWith('Download file failed:', 'HTTP 404');
  });
});
