// The interface's door to the disk: the application data folder, its JSON data files, model and
// recording paths, the opener, the save dialog and model downloads.
//
// Writes go through the file plugin's whole-file write, which the native side performs atomically
// (a temporary file renamed into place), and the writes to one path run one after another in the
// order they were asked for, so the state written last is the one that stays.
//
// A data file that holds something this window could not read (not JSON, or not the kind of value
// its owner keeps) is still the user's data: before the first write over it, its bytes are kept
// beside it as "<name>.unreadable-<UTC time>", and the console says where.
import { convertFileSrc } from '@tauri-apps/api/core';
import { appDataDir, join } from '@tauri-apps/api/path';
import { save, type SaveDialogOptions } from '@tauri-apps/plugin-dialog';
import { exists, mkdir, open, readFile, remove, writeFile, writeTextFile } from '@tauri-apps/plugin-fs';
import { openPath as openWithSystem, revealItemInDir as revealWithSystem } from '@tauri-apps/plugin-opener';
import { downloadFile as nativeDownload, type DownloadProgress } from '@/bindings/misc';
import { CommonUtils } from './common-utils';

const writeQueues = new Map<string, Promise<void>>();
// The bytes of files read as unreadable, until they are kept beside the file.
const unreadable = new Map<string, Uint8Array>();
const ASSET_PREFIX = 'asset://localhost/';

/** The file plugin's answer to a path outside its scope. */
function isRefusal(error: unknown): boolean {
  return String(error).startsWith('forbidden path');
}
let initPromise: Promise<void> | null = null;

/** "20261218T043349Z": the current UTC time, safe in a file name. */
function fileTimestamp(): string {
  return new Date().toISOString().replace(/\.\d+Z$/, 'Z').replace(/[-:]/g, '');
}

/** Keeps the bytes of `path`, read earlier as unreadable, beside it; a failure fails the write. */
async function keepUnreadable(path: string): Promise<void> {
  const bytes = unreadable.get(path);
  if (!bytes) return;
  const kept = `${path}.unreadable-${fileTimestamp()}`;
  await writeFile(kept, bytes, { createNew: true });
  unreadable.delete(path);
  console.warn(`${path} could not be read; kept as ${kept} before it is replaced`);
}

/** `dir` + "/" + `name`, for a plain file name only (no folder part, not "." or ".."). */
function childPath(dir: string, name: string): string {
  if (name === '' || name === '.' || name === '..' || /[/\\]/.test(name)) throw new Error(`invalid file name: ${name}`);
  return `${dir.replace(/\/+$/, '')}/${name}`;
}

export class FileService {
  static appDataDir = '';
  static modelsDir = '';
  static recordingsDir = '';
  static transcriptionsDir = '';
  static configFile = '';
  static onboardingConfigFile = '';
  static recordingsConfigFile = '';
  static transcriptionsConfigFile = '';

  /** Once per window: the folder and file paths; the three folders are created in the background. */
  static init(): Promise<void> {
    initPromise ??= (async () => {
      const dir = await appDataDir();
      const [models, recordings, transcriptions, config, onboarding, recordingsFile, transcriptionsFile] = await Promise.all(
        ['models', 'recordings', 'transcriptions', 'dk_config.json', 'dk_onboarding.json', 'dk_recordings.json', 'dk_transcriptions.json'].map(
          (name) => join(dir, name),
        ),
      );
      FileService.appDataDir = dir;
      FileService.modelsDir = models;
      FileService.recordingsDir = recordings;
      FileService.transcriptionsDir = transcriptions;
      FileService.configFile = config;
      FileService.onboardingConfigFile = onboarding;
      FileService.recordingsConfigFile = recordingsFile;
      FileService.transcriptionsConfigFile = transcriptionsFile;
      for (const folder of [models, recordings, transcriptions]) mkdir(folder, { recursive: true }).catch(() => {});
    })();
    return initPromise;
  }

  /**
   * The parsed file; null when it is missing, empty, not JSON, or a value that `usable` refuses. The
   * last two are kept beside the file before it is next written.
   */
  static async readJsonFile<T = unknown>(path: string, usable?: (value: unknown) => boolean): Promise<T | null> {
    unreadable.delete(path);
    if (!(await exists(path))) return null;
    const bytes = await readFile(path);
    const text = new TextDecoder().decode(bytes);
    if (text.trim() === '') return null;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch (error) {
      console.error(`Failed to parse ${path}:`, error);
      unreadable.set(path, bytes);
      return null;
    }
    if (usable && !usable(value)) {
      console.error(`${path} does not hold the data it should`);
      unreadable.set(path, bytes);
      return null;
    }
    return value as T;
  }

  /** Replaces the file with `value` (two-space indentation), after the writes already asked for. */
  static writeJsonFile(path: string, value: unknown): Promise<void> {
    return FileService.writeTextFile(path, JSON.stringify(value, null, 2));
  }

  static writeTextFile(path: string, text: string): Promise<void> {
    const previous = writeQueues.get(path) ?? Promise.resolve();
    const next = previous
      .catch(() => {})
      .then(() => keepUnreadable(path))
      .then(() => writeTextFile(path, text));
    writeQueues.set(path, next);
    const forget = () => {
      if (writeQueues.get(path) === next) writeQueues.delete(path);
    };
    next.then(forget, forget);
    return next;
  }

  /** The size in bytes from the file's metadata; 0 on any failure. */
  static async getFileSize(path: string): Promise<number> {
    try {
      const file = await open(path, { read: true });
      try {
        return (await file.stat()).size;
      } finally {
        await file.close().catch(() => {});
      }
    } catch (error) {
      console.error('Get file size failed:', error);
      return 0;
    }
  }

  static getFileName(path: string): string {
    const slash = path.lastIndexOf('/');
    if (slash >= 0) return path.slice(slash + 1);
    const backslash = path.lastIndexOf('\\');
    return backslash >= 0 ? path.slice(backslash + 1) : path;
  }

  /** Lower-case extension of the last component without the dot; "" when there is none. */
  static getFileExtension(path: string): string {
    const name = FileService.getFileName(path);
    const dot = name.lastIndexOf('.');
    if (dot <= 0) return '';
    return name.slice(dot + 1).toLowerCase().trim();
  }

  static getRecordingFilePath(id: string): string {
    return childPath(FileService.recordingsDir, `${id}.wav`);
  }

  static getRecordingFileUrl(id: string): Promise<string> {
    return FileService.convertFilePathToUrl(FileService.getRecordingFilePath(id));
  }

  /**
   * The address the web view can load the file from; "" for no path or a missing file. A file the
   * host will not open (outside the program's folders and not chosen since the program started)
   * is not known to be missing: it keeps its address, and the player says why it cannot play.
   */
  static async convertFilePathToUrl(path: string): Promise<string> {
    if (!path) return '';
    try {
      if (!(await exists(path))) return '';
    } catch (error) {
      if (!isRefusal(error)) {
        console.error('Check file failed:', error);
        return '';
      }
    }
    return convertFileSrc(path);
  }

  /** Whether the host refuses the program the file behind an address of `convertFilePathToUrl`. */
  static async isFileUrlRefused(url: string): Promise<boolean> {
    if (!url.startsWith(ASSET_PREFIX)) return false;
    try {
      await exists(decodeURIComponent(url.slice(ASSET_PREFIX.length).split(/[?#]/)[0]));
      return false;
    } catch (error) {
      return isRefusal(error);
    }
  }

  static async deleteRecordingFile(id: string): Promise<void> {
    const path = FileService.getRecordingFilePath(id);
    if (await exists(path)) await remove(path);
  }

  static async deleteRecordingsDir(): Promise<void> {
    if (await exists(FileService.recordingsDir)) await remove(FileService.recordingsDir, { recursive: true });
  }

  static async modelExists(filename: string): Promise<boolean> {
    if (!filename) return false;
    try {
      return await exists(FileService.getModelFilePath(filename));
    } catch (error) {
      console.error('Check model failed:', error);
      return false;
    }
  }

  static async getModelSize(filename: string): Promise<number> {
    if (!(await FileService.modelExists(filename))) return 0;
    return FileService.getFileSize(FileService.getModelFilePath(filename));
  }

  static getModelFilePath(filename: string): string {
    return childPath(FileService.modelsDir, filename);
  }

  /** Downloads `url` to `filePath` with the request headers of the maker's servers; the saved path. */
  static async downloadFile(
    url: string,
    filePath: string,
    onProgress: (downloaded: number, total: number, progress: number) => void,
  ): Promise<string> {
    try {
      const headers = await CommonUtils.getHttpHeaders();
      return await nativeDownload(url, filePath, headers, (p: DownloadProgress) => onProgress(p.downloaded, p.total, p.progress));
    } catch (error) {
      console.error('Download file failed:', error);
      throw error;
    }
  }

  static openPath(path: string): Promise<void> {
    return openWithSystem(path);
  }

  static revealItemInDir(path: string): Promise<unknown> {
    return revealWithSystem(path);
  }

  /** The chosen path, or null when the dialog was cancelled. */
  static saveFile(options: SaveDialogOptions): Promise<string | null> {
    return save(options);
  }
}
