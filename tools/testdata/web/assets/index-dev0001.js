// A stand-in for the interface's build output: shows which page was opened and proves a round trip
// to the native side (an invoke, then an application-wide event the host can observe).
const internals = window.__TAURI_INTERNALS__;
const route = window.location.pathname;
const isIndicator = route.startsWith('/indicator');
const label = isIndicator ? 'indicator' : 'main';
const app = document.getElementById('app');
document.body.className = label;

function show(lines) {
  app.replaceChildren(...lines.map(([tag, text]) => {
    const el = document.createElement(tag);
    el.textContent = text;
    return el;
  }));
}

if (isIndicator) {
  const dot = document.createElement('span');
  dot.className = 'dot';
  app.replaceChildren(dot, document.createTextNode('Listening'));
} else {
  show([['h1', 'Dorrinkale'], ['p', `page ${route}${window.location.search}`], ['p', 'native: waiting']]);
}

async function roundTrip() {
  if (!internals) throw new Error('no native host');
  const visible = await internals.invoke('plugin:windows|window_is_visible', { window: { type: label } });
  if (!isIndicator) {
    show([['h1', 'Dorrinkale'], ['p', `page ${route}${window.location.search}`], ['p', `native: visible=${visible}`]]);
  }
  await internals.invoke('plugin:event|emit', { event: 'page-ready', payload: { label, route, visible } });
}

roundTrip().catch((error) => {
  console.error('round trip failed', error);
  if (!isIndicator) show([['h1', 'Dorrinkale'], ['p', `native: failed: ${error}`]]);
});
