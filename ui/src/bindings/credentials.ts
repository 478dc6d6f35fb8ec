// The operating system's credential store, one entry per proofreading provider type. Every failure
// (no store on this machine, access refused) rejects with a text.
import { invoke } from '@tauri-apps/api/core';

/** The stored secret, or null when there is no entry. */
export function getCredential(provider: string): Promise<string | null> {
  return invoke<string | null>('plugin:credentials|get', { provider });
}

export function setCredential(provider: string, secret: string): Promise<void> {
  return invoke('plugin:credentials|set', { provider, secret });
}

export function deleteCredential(provider: string): Promise<void> {
  return invoke('plugin:credentials|delete', { provider });
}
