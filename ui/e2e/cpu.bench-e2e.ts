// What the program's processes burn: the native process, WebKit's network process and each page's
// web process, read from /proc/<pid>/stat. Idle on every page and dialog (a first run's guide, then a
// returning user's walk through STOPS; target: at most 1 % of a core in every process), and while a
// dictation records with Home behind a focused window that covers it, and in view beside it (target:
// the pages together at most 15 % of a core). Each figure is the median of DK_BENCH_ROUNDS windows
// of DK_BENCH_SECONDS. With DK_BENCH_THREADS=1 each web process's figure is also split by thread name
// (numbered threads of a pool summed under one name), to tell script, layout, painting and
// compositing apart.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { afterAll, describe, expect, it } from 'vitest';
import { KEYS, startDesk, type Desk } from './desktop';
import { Program } from './harness';
import { seedReturning, settle, STOPS } from './pages';

const ROUNDS = Number(process.env.DK_BENCH_ROUNDS ?? 3);
const SECONDS = Number(process.env.DK_BENCH_SECONDS ?? 5);
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const THREADS = process.env.DK_BENCH_THREADS === '1';

interface Proc {
  pid: number;
  comm: string;
  started: number;
  ticks: number;
}

function readProc(pid: number, path = `/proc/${pid}/stat`): Proc | null {
  try {
    const stat = readFileSync(path, 'utf8');
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    // Fields from the state on: utime and stime are the 12th and 13th, the start time the 20th.
    return { pid, comm: stat.slice(stat.indexOf('(') + 1, close), started: Number(fields[19]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

/** The program's processes by role; its web processes in the order they started (the main window's first). */
function roles(program: Program): Map<string, number> {
  const procs = program
    .processes()
    .map((pid) => readProc(pid))
    .filter((p): p is Proc => p !== null && p.comm !== 'WebKitWebDriver')
    .sort((a, b) => a.started - b.started);
  const named = new Map<string, number>();
  let page = 0;
  for (const p of procs) {
    if (p.comm.startsWith('WebKitWebProces')) named.set(++page === 1 ? 'main page' : page === 2 ? 'indicator page' : `page ${page}`, p.pid);
    else if (p.comm.startsWith('WebKitNetwork')) named.set('network', p.pid);
    else named.set(p.comm === 'dorrinkale' ? 'native' : p.comm, p.pid);
  }
  return named;
}

/** Ticks of a web process's threads by name ("llvmpipe-3" counts as "llvmpipe"), keyed "<role> / <name>". */
function threadTicks(named: Map<string, number>): Map<string, number> {
  const ticks = new Map<string, number>();
  if (!THREADS) return ticks;
  for (const [role, pid] of named) {
    if (!role.includes('page')) continue;
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      const t = readProc(Number(tid), `/proc/${pid}/task/${tid}/stat`);
      if (!t) continue;
      const key = `${role} / ${t.comm.replace(/[-_ ]?\d+$/, '')}`;
      ticks.set(key, (ticks.get(key) ?? 0) + t.ticks);
    }
  }
  return ticks;
}

/** Percent of one core each process (and, with THREADS, each kind of page thread) used over one window of SECONDS. */
async function onceCpu(program: Program): Promise<Map<string, number>> {
  const named = roles(program);
  const before = new Map([...named].map(([role, pid]) => [role, readProc(pid)?.ticks ?? 0]));
  const threadsBefore = threadTicks(named);
  const t0 = performance.now();
  await new Promise((ok) => setTimeout(ok, SECONDS * 1000));
  const seconds = (performance.now() - t0) / 1000;
  const share = (ticks: number) => (ticks / TICKS / seconds) * 100;
  const figures = new Map([...named].map(([role, pid]) => [role, share((readProc(pid)?.ticks ?? 0) - before.get(role)!)]));
  // A thread that ended within the window is missed, one that started counts from zero.
  for (const [key, ticks] of threadTicks(named)) {
    const used = share(ticks - (threadsBefore.get(key) ?? 0));
    if (used >= 0.05) figures.set(key, used);
  }
  return figures;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Median per process over ROUNDS windows. */
async function cpu(program: Program): Promise<Map<string, number>> {
  const rounds: Map<string, number>[] = [];
  for (let i = 0; i < ROUNDS; i++) rounds.push(await onceCpu(program));
  const keys = new Set(rounds.flatMap((r) => [...r.keys()]));
  return new Map([...keys].map((role) => [role, median(rounds.map((r) => r.get(role) ?? 0))]));
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const pct = (v: number) => `${v.toFixed(1)}%`;
const lines: string[] = [];

function report(what: string, figures: Map<string, number>, target: string): void {
  const parts = [...figures].map(([role, v]) => `${role} ${pct(v)}`).join(', ');
  const line = `bench cpu ${what}: ${parts} (${target}; load ${load()})`;
  lines.push(line);
  console.log(line);
}

const idle = (program: Program, what: string) =>
  cpu(program).then((figures) => {
    report(`idle ${what}`, figures, 'target: each at most 1%');
    return figures;
  });

afterAll(() => {
  console.log(`bench cpu summary, ${ROUNDS} windows of ${SECONDS} s each, medians:\n${lines.join('\n')}`);
});

describe('CPU of the program', () => {
  it('idle on a first run: the guide over Home', async () => {
    const program = await Program.start();
    try {
      await program.waitFor('[data-testid="onboarding-dialog"] [data-testid="stepper"]', 60_000);
      await settle(program);
      await idle(program, 'guide');
    } finally {
      await program.stop();
    }
  });

  it('idle on every page and dialog of a returning user', async () => {
    const program = await Program.start({ seed: seedReturning });
    try {
      await program.waitFor('[data-testid="page-home"]', 60_000);
      for (const stop of STOPS) {
        await stop.open(program);
        await settle(program);
        await idle(program, stop.name);
        await stop.close?.(program);
      }
    } finally {
      await program.stop();
    }
  });

  it('while a dictation records: Home covered by the focused window, then in view', async () => {
    let desk: Desk | undefined;
    try {
      desk = await startDesk('bench-cpu-recording', { show_live_text: false });
      const { program, probe, mic } = desk;
      await probe.focus();
      // The focused application fills the screen, over the main window.
      const focused = execFileSync('xdotool', ['getactivewindow'], { encoding: 'utf8' }).trim();
      execFileSync('xdotool', ['windowmove', focused, '0', '0', 'windowsize', focused, '100%', '100%']);
      await probe.tap(KEYS.rightCmd);
      await program.window('main');
      await program.waitFor('[data-testid="item-recording"]', 30_000);
      // The first dictation creates the indicator's page: its start-up is not what a dictation costs.
      await program.window('indicator');
      await program.waitFor('[data-testid="indicator-pill"]', 30_000);
      await new Promise((ok) => setTimeout(ok, 3_000));
      // The microphone plays speech all along, so that the level meters move.
      let speaking = true;
      const speech = (async () => {
        while (speaking) await mic.speak(desk!.speech);
      })();
      const pages = (figures: Map<string, number>) => [...figures].filter(([role]) => role.includes('page') && !role.includes(' / ')).reduce((sum, [, v]) => sum + v, 0);
      const covered = await cpu(program);
      report('recording, Home covered', covered, `pages together ${pct(pages(covered))}, target at most 15%`);
      execFileSync('xdotool', ['windowsize', focused, '200', '100']);
      execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Dorrinkale$', 'windowraise']);
      await probe.focus();
      const inView = await cpu(program);
      report('recording, Home in view', inView, `pages together ${pct(pages(inView))}, target at most 15%`);
      speaking = false;
      await speech;
      await probe.tap(KEYS.rightCmd);
      expect(covered.size).toBeGreaterThan(2);
    } finally {
      await desk?.stop();
      desk = undefined;
    }
  });
});
