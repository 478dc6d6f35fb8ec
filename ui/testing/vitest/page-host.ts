// The fake host for Vitest: the test's happy-dom window is the page. The real init script runs once
// per test file (its globals cannot be replaced); each test then gets a fresh host with
// `useFakeHost()`, and the page's messages go to whichever host is current.
import { inject } from 'vitest';
import { FakeHost, type FakeHostOptions } from '../host/fake-host';
import { bytesCallMessage, initScript, INVOKE_HEADERS, INVOKE_URL } from '../host/init-script';

let current: FakeHost | null = null;
let detach: (() => void) | null = null;
let label = 'main';

type Internals = { runCallback(id: number, data: unknown): void; metadata: { currentWindow: { label: string }; currentWebview: { label: string; windowLabel: string } } };
const internals = () => (window as unknown as { __TAURI_INTERNALS__: Internals }).__TAURI_INTERNALS__;

export function installPageBridge(): void {
  if ((window as unknown as { __TAURI_INTERNALS__?: unknown }).__TAURI_INTERNALS__) return;
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      ipc: {
        postMessage: (text: string) =>
          current ? current.handleMessage(label, text) : Promise.reject(new Error('no fake host: call useFakeHost() first')),
      },
    },
  };
  // Calls with a bytes body arrive as requests to the host's own address.
  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith(INVOKE_URL)) return pageFetch(input, init);
    if (!current) throw new Error('no fake host: call useFakeHost() first');
    const body = new Uint8Array(await new Response(init?.body ?? null).arrayBuffer());
    const headers = new Headers(init?.headers).get(INVOKE_HEADERS);
    return new Response(await current.handleMessage(label, bytesCallMessage(url, body, headers)));
  };
  new Function(initScript(label))();
}

export interface UseFakeHostOptions extends Partial<FakeHostOptions> {
  /** The window the page belongs to ("main" or "indicator"); also its address when `path` is not given. */
  label?: string;
  /** The page's address path ("/app/new", "/indicator?type=push-to-talk"). */
  path?: string;
}

/** A fresh fake host for the page, answering from the program's real permission lists. */
export function useFakeHost(options: UseFakeHostOptions = {}): FakeHost {
  detach?.();
  label = options.label ?? 'main';
  const meta = internals().metadata;
  meta.currentWindow.label = label;
  meta.currentWebview.label = label;
  meta.currentWebview.windowLabel = label;
  const path = options.path ?? (label === 'indicator' ? '/indicator' : '/app/new');
  (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM.setURL(`http://localhost${path}`);
  current = new FakeHost({ acl: options.acl ?? inject('acl'), appInfo: options.appInfo, dirs: options.dirs });
  detach = current.attach({ label, deliver: (id, data) => internals().runCallback(id, data) });
  return current;
}
