// Shared pieces of the interface's unit tests.
import { expect, vi } from 'vitest';
import type { FakeHost } from '../host/fake-host';
import { HOME } from '../host/fake-host';
import type { Grant, ResolvedAcl } from '../host/scope';

export const APPDATA = `${HOME}/.local/share/zid.avedozidiri`;
export const CONFIG_FILE = `${APPDATA}/dk_config.json`;

/** The lists plus grants the program does not carry yet (commands of plugins still being built). */
export function withGrants(acl: ResolvedAcl, names: string[]): ResolvedAcl {
  const grant: Grant = { scopeId: null, windows: ['*'], webviews: [], origin: 'local' };
  const allowedCommands = { ...acl.allowedCommands };
  for (const name of names) allowedCommands[name] = [...(allowedCommands[name] ?? []), grant];
  return { ...acl, allowedCommands };
}

/** The content written to `path` by the fake host's file plugin, parsed; undefined when never written. */
export function writtenJson(host: FakeHost, path: string): unknown {
  const writes = host.callsOf('plugin:fs|write_text_file').filter((c) => decodeURIComponent(c.headers.path) === path);
  if (writes.length === 0) return undefined;
  return JSON.parse(new TextDecoder().decode(writes[writes.length - 1].args as Uint8Array));
}

export function writesTo(host: FakeHost, path: string): number {
  return host.callsOf('plugin:fs|write_text_file').filter((c) => decodeURIComponent(c.headers.path) === path).length;
}

/** The files kept beside `path` as unreadable, by name suffix, with their contents as text. */
export function keptBeside(host: FakeHost, path: string): string[] {
  return host.fs
    .files()
    .filter((f) => f.startsWith(`${path}.unreadable-`))
    .map((f) => {
      expect(f.slice(path.length)).toMatch(/^\.unreadable-\d{8}T\d{6}Z$/);
      return host.fs.readText(f);
    });
}

/**
 * The interface's modules loaded afresh (services keep per-window state in their modules) with a
 * new active Pinia: what a newly opened window starts from.
 */
export async function freshWindow() {
  vi.resetModules();
  const { createPinia, setActivePinia } = await import('pinia');
  const pinia = createPinia();
  setActivePinia(pinia);
  return pinia;
}

/** The start-up's first three steps (application information, data files, settings) in a fresh window. */
export async function bootSettings() {
  await freshWindow();
  const { useAppInfoStore } = await import('@/stores/appinfo');
  const { FileService } = await import('@/services/file-service');
  const { useConfigStore } = await import('@/stores/config');
  const { I18nService } = await import('@/services/i18n');
  await useAppInfoStore().init();
  await FileService.init();
  const config = useConfigStore();
  await config.init();
  return { config, FileService, I18nService };
}

/** Resolves once the page's pending work (watchers, host answers) has run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
