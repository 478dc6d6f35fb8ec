// Injected at document start into the top frame of every web view of the program. Provides the
// globals that the web-view framework's JavaScript API packages call, over the reply-capable script
// message handler "ipc":
//   page -> host: one JSON text {cmd, json, headers}; the reply, given exactly once, is a bytes
//                 answer's Base64 text alone, or one JSON text {ok, json} or {ok: false, b64}.
//                 A bytes body is POSTed as it is to config.invokeUrl + the command instead, the
//                 headers as JSON in the request header config.invokeHeaders; the response is the
//                 same reply text.
//   host -> page: window.__TAURI_INTERNALS__.runCallback(id, data) for events and channel messages.
// `config` is filled in by the host for each web view: {label, os: {...}, invokeUrl, invokeHeaders,
// media} (media: the media server's base address, or null).
(function (config) {
  'use strict';
  if (window.__TAURI_INTERNALS__ && window.__TAURI_INTERNALS__.__dorrinkale) return;

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const TO_IPC = '__TAURI_TO_IPC_KEY__';
  const callbacks = new Map();

  function transformCallback(callback, once = false) {
    const random = new Uint32Array(1);
    let id;
    do {
      window.crypto.getRandomValues(random);
      id = random[0];
    } while (id === 0 || callbacks.has(id));
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(`[dorrinkale] no callback ${id}; the page may have reloaded while a call was running`);
    }
  }

  // The engine's own Base64 decoder where it has one: ten times faster than a loop in script.
  function base64ToBuffer(b64) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64).buffer;
    const text = atob(b64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  function toBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (Array.isArray(value)) return Uint8Array.from(value);
    return null;
  }

  function serialize(args) {
    return JSON.stringify(args === undefined ? {} : args, (_key, value) => {
      if (value instanceof Map) return Object.fromEntries(value.entries());
      if (value instanceof Uint8Array) return Array.from(value);
      if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
      if (typeof value === 'object' && value !== null && typeof value[TO_IPC] === 'function') {
        return value[TO_IPC]();
      }
      return value;
    });
  }

  function headersOf(options) {
    const out = {};
    const headers = options && options.headers;
    if (!headers) return out;
    const entries = headers instanceof Headers || Array.isArray(headers) ? headers : Object.entries(headers);
    for (const [name, value] of entries) out[String(name).toLowerCase()] = String(value);
    return out;
  }

  // Event ids answered by "plugin:event|listen", with the callback each one calls.
  const listeners = new Map();

  // Bytes go to the host as the body of a request to our own scheme: megabytes cost a copy, not a
  // Base64 text carried through the message handler.
  function send(cmd, args, options) {
    const bytes = toBytes(args);
    if (bytes) {
      const headers = { [config.invokeHeaders]: encodeURIComponent(JSON.stringify(headersOf(options))) };
      return fetch(config.invokeUrl + encodeURIComponent(cmd), { method: 'POST', body: bytes, headers }).then(
        (response) => response.text(),
        (error) => Promise.reject(String(error)),
      );
    }
    let json;
    try {
      json = serialize(args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(JSON.stringify({ cmd, headers: headersOf(options), json }));
  }

  function invoke(cmd, args = {}, options) {
    if (!handler) return Promise.reject('the native host is not available');
    return send(cmd, args, options).then((raw) => {
      // A bytes answer is its Base64 text alone; every other reply is a JSON object.
      if (raw.charCodeAt(0) !== 123) return base64ToBuffer(raw);
      const reply = JSON.parse(raw);
      const value = 'b64' in reply ? base64ToBuffer(reply.b64) : JSON.parse(reply.json);
      if (!reply.ok) throw value;
      if (cmd === 'plugin:event|listen' && args && typeof args === 'object') {
        listeners.set(`${args.event}\u0000${value}`, args.handler);
      }
      return value;
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
  }

  Object.defineProperty(window, '__TAURI_INTERNALS__', {
    value: {
      __dorrinkale: true,
      invoke,
      transformCallback,
      unregisterCallback,
      runCallback,
      callbacks,
      convertFileSrc,
      metadata: {
        currentWindow: { label: config.label },
        currentWebview: { windowLabel: config.label, label: config.label },
      },
      plugins: { path: { sep: '/', delimiter: ':' } },
    },
    configurable: false,
    writable: false,
  });

  window.__TAURI_EVENT_PLUGIN_INTERNALS__ = {
    unregisterListener(event, eventId) {
      const key = `${event}\u0000${eventId}`;
      const callback = listeners.get(key);
      listeners.delete(key);
      if (callback !== undefined) unregisterCallback(callback);
    },
  };

  window.__TAURI_OS_PLUGIN_INTERNALS__ = Object.freeze(Object.assign({}, config.os));

  // Drag regions, as the framework's pages mark them: a press of the primary button on an element
  // marked data-tauri-drag-region, or on anything inside one but a control (a button, a link, a
  // field...), moves the window with the pointer; a double click maximises or restores it where the
  // window may change its size. The press is the page's no further: no text selection starts.
  const DRAG_REGION = '[data-tauri-drag-region]';
  const CONTROL =
    'a[href], button, input, select, textarea, label, summary, audio, video, [contenteditable=""], ' +
    '[contenteditable="true"], [role="button"], [role="link"], [role="checkbox"], [role="switch"], ' +
    '[role="slider"], [role="tab"], [role="menuitem"], [role="option"], [role="combobox"]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    const target = event.target instanceof Element ? event.target : null;
    const region = target && target.closest(DRAG_REGION);
    if (!region) return;
    const control = target.closest(CONTROL);
    if (control && control !== region && region.contains(control)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const cmd = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invoke('plugin:window|' + cmd).catch((error) => console.error(`[dorrinkale] ${cmd}:`, error));
  });

  // WebKitGTK's media player loads http(s) and blob: addresses only, never a custom scheme, and a
  // blob: would hold a whole recording in memory before it plays. So a media element given a file of
  // the asset scheme loads it from the program's own loopback media server (config.media, this
  // page's alone: it carries the server's secret), which streams the file and answers byte ranges,
  // so playing and seeking read only what is heard. `src` still reads back the address the page set.
  const ASSET = 'asset://localhost/';
  const mediaSrc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  if (mediaSrc && mediaSrc.set) {
    const assets = new WeakMap();
    Object.defineProperty(HTMLMediaElement.prototype, 'src', {
      configurable: true,
      enumerable: mediaSrc.enumerable,
      get() {
        return assets.has(this) ? assets.get(this) : mediaSrc.get.call(this);
      },
      set(value) {
        const url = String(value);
        if (!url.startsWith(ASSET) || !config.media) {
          assets.delete(this);
          mediaSrc.set.call(this, value);
          return;
        }
        assets.set(this, url);
        // The path as the asset address carries it, percent-encoded; no query or fragment.
        mediaSrc.set.call(this, config.media + url.slice(ASSET.length).split(/[?#]/)[0]);
      },
    });
  }
})(__DORRINKALE_CONFIG__);
