// The prevent-default page script against a stand-in window: which key presses and pointer events
// lose their default action. Usage: node prevent_default_test.mjs <script>
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const listeners = {};
const window = { addEventListener: (type, fn, capture) => { listeners[type] = { fn, capture }; } };
vm.runInNewContext(readFileSync(process.argv[2], 'utf8'), { window });

function suppressed(type, init) {
  let prevented = false;
  listeners[type].fn({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...init,
                       preventDefault: () => { prevented = true; } });
  return prevented;
}

const cases = [
  [{ key: 'f', ctrlKey: true }, true],        // find
  [{ key: 'F', ctrlKey: true, shiftKey: true }, true],
  [{ key: 'r', metaKey: true }, true],        // reload
  [{ key: 'F5' }, true],
  [{ key: 'p', ctrlKey: true }, true],        // print
  [{ key: 'u', ctrlKey: true }, true],        // view source
  [{ key: 'I', ctrlKey: true, shiftKey: true }, true],  // developer tools
  [{ key: 'F12' }, true],
  [{ key: 'F7' }, true],                      // caret browsing
  [{ key: 'c', ctrlKey: true }, false],       // copy stays
  [{ key: 'v', ctrlKey: true }, false],       // paste stays
  [{ key: 'a', ctrlKey: true }, false],
  [{ key: 'f' }, false],                      // typing stays
  [{ key: 'Enter' }, false],
  [{ key: 'F1' }, false],
];
let failed = 0;
for (const [init, expected] of cases) {
  const got = suppressed('keydown', init);
  if (got !== expected) {
    failed++;
    console.log(`FAIL ${JSON.stringify(init)}: suppressed=${got}, expected ${expected}`);
  }
}
if (!listeners.keydown.capture || !listeners.contextmenu?.capture) { failed++; console.log('FAIL listeners not in the capture phase'); }
if (!suppressed('contextmenu', {})) { failed++; console.log('FAIL the context menu is not suppressed'); }
console.log(failed ? `${failed} failed` : 'ok');
process.exit(failed ? 1 : 0);
