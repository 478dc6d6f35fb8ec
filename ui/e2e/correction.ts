// The interface's correction service run inside the real program's main window: the built chunk
// that holds it is imported by the page itself, so the requests go through the program's own http
// plugin exactly as a dictation's would.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { FakeProvider } from '../testing/provider-server';
import { buildDir, Program } from './harness';

/** The built chunk that holds the correction service (its file name carries a content hash). */
function serviceChunk(): string {
  const assets = join(buildDir, 'ui/dist/assets');
  const file = readdirSync(assets).find((name) => name.endsWith('.js') && readFileSync(join(assets, name), 'utf8').includes('Below is the transcribed speech text:'));
  if (!file) throw new Error(`no correction service among ${assets}`);
  return `/assets/${file}`;
}

export interface Outcome {
  ok: boolean;
  /** The result, or the failure's message. */
  text: string;
  pieces: [string, number][];
  errors: string[];
  completed: number;
  /** Page clock, milliseconds since the epoch. */
  startedAt: number;
  firstPieceAt: number | null;
  endedAt: number;
}

/** One provider's settings, as the settings store would hand them over. */
export function settingsFor(type: string, entry: Record<string, unknown>) {
  return {
    enabledForPushTalk: false,
    enabledForToggleTalk: false,
    provider: type,
    systemPrompt: 'Fix it.',
    providers: [{ provider: type, model: 'm', apiKey: 'sk-e2e', endpoint: '', temperature: 0, maxTokens: 0, timeout: 60, ...entry }],
  };
}

/** Calls correctText `rounds` times, one after another, in the program's current page. */
export function correctInPage(program: Program, settings: unknown, text: string, rounds = 1): Promise<Outcome[]> {
  return program.run<Outcome[]>(
    `const [chunk, settings, text, rounds, done] = arguments;
     const now = () => performance.timeOrigin + performance.now();
     import(new URL(chunk, location.href).href).then(async (module) => {
       const service = Object.values(module).find((value) => typeof value?.correctText === 'function');
       const outcomes = [];
       for (let i = 0; i < rounds; i++) {
         const outcome = { ok: false, text: '', pieces: [], errors: [], completed: 0, startedAt: now(), firstPieceAt: null, endedAt: 0 };
         try {
           outcome.text = await service.correctText(text, structuredClone(settings), {
             onUpdate: (delta, percent) => {
               outcome.firstPieceAt ??= now();
               outcome.pieces.push([delta, percent]);
             },
             onComplete: () => outcome.completed++,
             onError: (error) => outcome.errors.push(error.message),
           });
           outcome.ok = true;
         } catch (error) {
           outcome.text = error.message;
         }
         outcome.endedAt = now();
         outcomes.push(outcome);
       }
       done(outcomes);
     }, (error) => done([{ ok: false, text: 'import failed: ' + error, pieces: [], errors: [], completed: 0 }]));`,
    serviceChunk(),
    settings,
    text,
    rounds,
  );
}

/** The provider server and the program with its main window loaded; `stop` ends both. */
export async function startWithProvider(): Promise<{ provider: FakeProvider; program: Program; stop: () => Promise<void> }> {
  const provider = await new FakeProvider().start();
  const program = await Program.start();
  await program.window('main');
  await program.waitFor('[data-testid="main-layout"]', 30_000);
  return {
    provider,
    program,
    stop: async () => {
      try {
        await program.stop();
      } finally {
        await provider.stop();
      }
    },
  };
}
