// Keeps the web view's own browser behaviour out of the program's pages: its keyboard shortcuts
// (find, reload, print, view source, developer tools, caret browsing, downloads, open, focus
// moves) and its context menu. Only the default action is suppressed; the page still receives every
// event.
(() => {
  const plain = new Set(['F3', 'F5', 'F6', 'F7', 'F12']);
  const withCtrl = new Set(['f', 'g', 'r', 'p', 'u', 'j', 'o', 'F5']);
  const withCtrlShift = new Set(['i', 'j', 'c', 'g', 'r', 'p', 'o']);
  const suppressed = (e) => {
    const key = e.key && e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.shiftKey) return withCtrlShift.has(key) || withCtrl.has(key);
    if (ctrl) return withCtrl.has(key);
    if (e.altKey) return false;
    return plain.has(key) || (e.shiftKey && key === 'F5');
  };
  window.addEventListener('keydown', (e) => { if (suppressed(e)) e.preventDefault(); }, true);
  window.addEventListener('contextmenu', (e) => e.preventDefault(), true);
})();
