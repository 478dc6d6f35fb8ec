// The fake host's web requests, carried to the real network with Node's HTTP client the way the
// program's http plugin carries them with libcurl: the request starts at once, its head is waited
// for, its body is taken piece by piece as it arrives, and the failures read as the plugin's texts.
import { request as httpRequest, STATUS_CODES, type IncomingMessage } from 'node:http';
import { request as httpsRequest } from 'node:https';

export const CANCELLED = 'Request cancelled';

export interface TransferSpec {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | null;
}

export interface TransferHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

export class Transfer {
  private head?: TransferHead;
  private error?: string;
  private cancelled = false;
  private ended = false;
  private pieces: Buffer[] = [];
  private wake: (() => void) | null = null;
  private readonly request;

  constructor(readonly spec: TransferSpec) {
    const url = new URL(spec.url);
    const send = url.protocol === 'https:' ? httpsRequest : httpRequest;
    const headers: Record<string, string[]> = {};
    for (const [name, value] of spec.headers) (headers[name] ??= []).push(value);
    this.request = send(url, { method: spec.method, headers });
    this.request.on('response', (response) => this.answered(response));
    this.request.on('error', () => this.fail(this.head ? 'request or response body error' : 'error sending request'));
    if (spec.data) this.request.write(Buffer.from(spec.data));
    this.request.end();
  }

  /** Waits for the response head. */
  async readHead(): Promise<TransferHead> {
    while (!this.head && !this.error && !this.cancelled) await this.waitForChange();
    if (this.cancelled) throw CANCELLED;
    if (!this.head) throw this.error!;
    return this.head;
  }

  /** Waits for body bytes and takes all that arrived; empty at the end of the body. */
  async read(): Promise<Uint8Array> {
    while (this.pieces.length === 0 && !this.ended && !this.error && !this.cancelled) await this.waitForChange();
    if (this.cancelled) throw CANCELLED;
    if (this.pieces.length > 0) {
      const piece = Buffer.concat(this.pieces);
      this.pieces = [];
      return new Uint8Array(piece);
    }
    if (this.error) throw this.error;
    return new Uint8Array();
  }

  cancel(): void {
    if (this.ended) return;
    this.cancelled = true;
    this.pieces = [];
    this.request.destroy();
    this.changed();
  }

  private answered(response: IncomingMessage): void {
    const headers: [string, string][] = [];
    for (let i = 0; i < response.rawHeaders.length; i += 2) headers.push([response.rawHeaders[i].toLowerCase(), response.rawHeaders[i + 1]]);
    const status = response.statusCode ?? 0;
    this.head = { status, statusText: STATUS_CODES[status] ?? '', url: new URL(this.spec.url).href, headers };
    response.on('data', (chunk: Buffer) => {
      this.pieces.push(chunk);
      this.changed();
    });
    response.on('end', () => {
      this.ended = true;
      this.changed();
    });
    // A body that breaks off before its end.
    response.on('aborted', () => this.fail('request or response body error'));
    response.on('error', () => this.fail('request or response body error'));
    this.changed();
  }

  private fail(kind: string): void {
    if (this.ended || this.cancelled || this.error) return;
    this.error = `${kind} for url (${new URL(this.spec.url).href})`;
    this.changed();
  }

  private waitForChange(): Promise<void> {
    return new Promise((resolve) => {
      this.wake = resolve;
    });
  }

  private changed(): void {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }
}
