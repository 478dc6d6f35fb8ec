import { readFileSync } from 'node:fs';
import { it } from 'vitest';
import { Program } from './harness';
import { seedReturning } from './pages';
const ticks = (p: Program) => new Map(p.processes().map((pid) => { try { const s = readFileSync(`/proc/${pid}/stat`, 'utf8'); const f = s.slice(s.lastIndexOf(')') + 2).split(' '); return [s.slice(s.indexOf('(')+1, s.lastIndexOf(')')), Number(f[11]) + Number(f[12])] as [string, number]; } catch { return ['', 0] as [string, number]; } }));
async function measure(p: Program, label: string, css: string, html: string) {
  await p.driver.executeScript(`document.getElementById('zz')?.remove(); const s = document.createElement('div'); s.id = 'zz'; s.innerHTML = '<style>' + arguments[0] + '</style>' + arguments[1]; document.querySelector('[data-testid="history-title"]').appendChild(s);`, css, html);
  await new Promise((ok) => setTimeout(ok, 1000));
  const a = ticks(p); await new Promise((ok) => setTimeout(ok, 8000)); const b = ticks(p);
  console.log('DBG', label, 'web', ((b.get('WebKitWebProces')! - a.get('WebKitWebProces')!) / 8).toFixed(1) + '%', 'native', ((b.get('dorrinkale')! - a.get('dorrinkale')!) / 8).toFixed(1) + '%');
}
const bars = (cls: string) => Array.from({ length: 8 }, (_, i) => `<div class="${cls}" style="display:inline-block;width:2px;height:16px;background:blue;margin:1px;animation-delay:-${i * 0.13}s"></div>`).join('');
it('debug', async () => {
  const program = await Program.start({ seed: seedReturning });
  try {
    await program.waitFor('[data-testid="page-home"]', 30_000);
    await new Promise((ok) => setTimeout(ok, 3000));
    await measure(program, 'nothing', '', '<span>x</span>');
    await measure(program, 'pulse linear', '@keyframes zp{50%{opacity:.5}} .zp{animation: zp 2s cubic-bezier(.4,0,.6,1) infinite}', '<span class="zp">Recording 00:05</span>');
    await measure(program, 'pulse steps(4)', '@keyframes zp{50%{opacity:.5}} .zp{animation: zp 2s steps(4) infinite}', '<span class="zp">Recording 00:05</span>');
    await measure(program, 'bars height', '@keyframes zb{0%{height:4px}50%{height:16px}100%{height:4px}} .zb{animation: zb 1.1s ease-in-out infinite}', bars('zb'));
    await measure(program, 'bars scaleY', '@keyframes zb{0%{transform:scaleY(.25)}50%{transform:scaleY(1)}100%{transform:scaleY(.25)}} .zb{animation: zb 1.1s ease-in-out infinite}', bars('zb'));
    await measure(program, 'bars height steps', '@keyframes zb{0%{height:4px}50%{height:16px}100%{height:4px}} .zb{animation: zb 1.1s steps(6) infinite}', bars('zb'));
  } finally { await program.stop(); }
});
