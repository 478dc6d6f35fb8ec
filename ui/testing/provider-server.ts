// A language-model provider of the tests' own on 127.0.0.1: it speaks the streaming forms of OpenAI
// Chat Completions (also what Ollama and the OpenAI-compatible vendors speak), Anthropic Messages and
// Gemini's streamGenerateContent, records every request, and answers as the test scripts it.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface RecordedRequest {
  method: string;
  /** Path and query, as requested. */
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}

export interface ProviderReply {
  /** The answer's text pieces, one event each. */
  pieces?: string[];
  /** A status outside 200 to 299 answers with a JSON error body instead of a stream. */
  status?: number;
  /** After the pieces, an error event carrying this message. */
  streamError?: string;
  /** After the pieces, the connection is dropped mid-body. */
  cut?: boolean;
  /** No answer at all (the head never comes). */
  hang?: boolean;
  /** Pause before each piece (ms). */
  pieceDelayMs?: number;
}

type Kind = 'openai' | 'anthropic' | 'gemini';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function kindOf(path: string): Kind | null {
  if (path.endsWith('/chat/completions')) return 'openai';
  if (path.endsWith('/messages')) return 'anthropic';
  if (path.includes(':streamGenerateContent')) return 'gemini';
  return null;
}

/** One streamed event in each protocol's form. */
function textEvent(kind: Kind, text: string): string {
  if (kind === 'openai')
    return `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 1, model: 'm', choices: [{ index: 0, delta: { content: text }, finish_reason: null }] })}\n\n`;
  if (kind === 'anthropic')
    return `event: content_block_delta\ndata: ${JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } })}\n\n`;
  return `data: ${JSON.stringify({ candidates: [{ content: { role: 'model', parts: [{ text }] }, index: 0 }] })}\n\n`;
}

function openingEvents(kind: Kind): string {
  if (kind === 'openai')
    return `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 1, model: 'm', choices: [{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }] })}\n\n`;
  if (kind === 'anthropic')
    return (
      `event: message_start\ndata: ${JSON.stringify({ type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', model: 'm', content: [], stop_reason: null, usage: { input_tokens: 1, output_tokens: 0 } } })}\n\n` +
      `event: content_block_start\ndata: ${JSON.stringify({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } })}\n\n`
    );
  return '';
}

function closingEvents(kind: Kind): string {
  if (kind === 'openai')
    return `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 1, model: 'm', choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\ndata: [DONE]\n\n`;
  if (kind === 'anthropic')
    return (
      `event: content_block_stop\ndata: ${JSON.stringify({ type: 'content_block_stop', index: 0 })}\n\n` +
      `event: message_delta\ndata: ${JSON.stringify({ type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 1 } })}\n\n` +
      `event: message_stop\ndata: ${JSON.stringify({ type: 'message_stop' })}\n\n`
    );
  return `data: ${JSON.stringify({ candidates: [{ content: { role: 'model', parts: [{ text: '' }] }, finishReason: 'STOP', index: 0 }], usageMetadata: { promptTokenCount: 1, candidatesTokenCount: 1, totalTokenCount: 2 } })}\n\n`;
}

function errorEvent(kind: Kind, message: string): string {
  if (kind === 'anthropic') return `event: error\ndata: ${JSON.stringify({ type: 'error', error: { type: 'overloaded_error', message } })}\n\n`;
  return `data: ${JSON.stringify({ error: { message, type: 'server_error', code: 500 } })}\n\n`;
}

export class FakeProvider {
  readonly requests: RecordedRequest[] = [];
  /** When each request's first body byte was written (performance.now()). */
  readonly firstByteAt: number[] = [];
  private replies: ProviderReply[] = [];
  private fallback: ProviderReply = { pieces: ['Hello, ', 'world.'] };
  private server!: Server;
  private readonly sockets = new Set<import('node:net').Socket>();
  base = '';

  async start(): Promise<this> {
    this.server = createServer((req, res) => void this.handle(req, res));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
    await new Promise<void>((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.base = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  async stop(): Promise<void> {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }

  /** Answers the next requests with these replies, in order; later ones get the default reply. */
  script(...replies: ProviderReply[]): this {
    this.replies.push(...replies);
    return this;
  }

  /** The reply of every request that has no scripted one. */
  answerAlways(reply: ProviderReply): this {
    this.fallback = reply;
    return this;
  }

  reset(): void {
    this.requests.length = 0;
    this.firstByteAt.length = 0;
    this.replies = [];
    this.fallback = { pieces: ['Hello, ', 'world.'] };
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString('utf8');
    let body: unknown = text;
    try {
      body = JSON.parse(text);
    } catch {
      // kept as text
    }
    this.requests.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
    const index = this.requests.length - 1;
    const reply = this.replies.shift() ?? this.fallback;
    const kind = kindOf(new URL(req.url ?? '/', this.base).pathname);
    if (reply.hang) return;
    if (!kind) {
      res.writeHead(404, { 'content-type': 'application/json' }).end(JSON.stringify({ error: { message: 'not found' } }));
      return;
    }
    if (reply.status && (reply.status < 200 || reply.status > 299)) {
      res.writeHead(reply.status, { 'content-type': 'application/json' }).end(JSON.stringify({ error: { message: 'refused', type: 'invalid_request_error' } }));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const write = (data: string) => {
      if (this.firstByteAt[index] === undefined) this.firstByteAt[index] = performance.now();
      res.write(data);
    };
    write(openingEvents(kind) || ': open\n\n');
    for (const piece of reply.pieces ?? []) {
      if (reply.pieceDelayMs) await sleep(reply.pieceDelayMs);
      if (res.destroyed) return;
      write(textEvent(kind, piece));
    }
    if (reply.streamError) write(errorEvent(kind, reply.streamError));
    if (reply.cut) {
      // Let the pieces reach the client, then break the chunked body off.
      await sleep(20);
      res.socket?.destroy();
      return;
    }
    if (!reply.streamError) write(closingEvents(kind));
    res.end();
  }
}
