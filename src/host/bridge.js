// The page bridge, run in every page before its own scripts. `config` comes from the
// native side: { label, fileBase, globalObject, platform }. Calls travel as one JSON text
// {id, cmd, args}; the native side settles them by id and delivers events through
// __ONDARA_IPC__.event.
'use strict';
if (window.__ONDARA_IPC__) return;

const post = (text) => {
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ondara) {
    window.webkit.messageHandlers.ondara.postMessage(text);
  } else if (window.chrome && window.chrome.webview) {
    window.chrome.webview.postMessage(text);
  } else {
    throw new Error('no native bridge');
  }
};

let nextId = 1;
const pending = new Map();
const handlers = new Map(); // event -> Map(handlerId -> fn)
let nextHandler = 1;

function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    let msg;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      msg = { id, cmd, bytes: Array.from(view) };
    } else {
      msg = { id, cmd, args: args === undefined || args === null ? {} : args };
    }
    try {
      post(JSON.stringify(msg));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message ? e.message : e));
    }
  });
}

function settle(id, ok, value) {
  const p = pending.get(id);
  if (!p) return;
  pending.delete(id);
  if (ok) p.resolve(value);
  else p.reject(value);
}

function deliver(event, payload) {
  const hs = handlers.get(event);
  if (!hs) return;
  for (const [id, fn] of Array.from(hs)) {
    try {
      fn({ event, id, payload: payload === undefined ? null : payload });
    } catch (e) {
      console.error(e);
    }
  }
}

async function listen(event, handler) {
  const id = nextHandler++;
  if (!handlers.has(event)) handlers.set(event, new Map());
  handlers.get(event).set(id, handler);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (e) {
    handlers.get(event).delete(id);
    throw e;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const hs = handlers.get(event);
    if (hs) hs.delete(id);
    invoke('plugin:event|unlisten', { event, handler: id }).catch(() => {});
  };
}

function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
}

class LogicalPosition { constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; } }
class PhysicalPosition { constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; } }
class LogicalSize { constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; } }
class PhysicalSize { constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; } }

const windowCmd = (op, label, extra = {}) => invoke('plugin:window|' + op, Object.assign({ label }, extra));

class Window {
  constructor(label) { this.label = label; }
  static async getByLabel(label) {
    const all = await invoke('plugin:window|get_all_windows');
    return all.includes(label) ? new Window(label) : null;
  }
  show() { return windowCmd('show', this.label); }
  hide() { return windowCmd('hide', this.label); }
  unminimize() { return windowCmd('unminimize', this.label); }
  setFocus() { return windowCmd('set_focus', this.label); }
  isVisible() { return windowCmd('is_visible', this.label); }
  scaleFactor() { return windowCmd('scale_factor', this.label); }
  startDragging() { return windowCmd('start_dragging', this.label); }
  setAlwaysOnTop(value) { return windowCmd('set_always_on_top', this.label, { value: !!value }); }
  setIgnoreCursorEvents(value) { return windowCmd('set_ignore_cursor_events', this.label, { value: !!value }); }
  setPosition(p) { return windowCmd('set_position', this.label, { value: { type: p.type || 'Logical', x: p.x, y: p.y } }); }
  setSize(s) { return windowCmd('set_size', this.label, { value: { type: s.type || 'Logical', width: s.width, height: s.height } }); }
  async outerSize() { const s = await windowCmd('outer_size', this.label); return new PhysicalSize(s.width, s.height); }
  async outerPosition() { const p = await windowCmd('outer_position', this.label); return new PhysicalPosition(p.x, p.y); }
  // Notifications of the page's own window.
  onFocusChanged(handler) { return this._own('ondara://focus-changed', (e) => handler({ payload: e.payload })); }
  onMoved(handler) { return this._own('ondara://moved', (e) => handler({ payload: new PhysicalPosition(e.payload.x, e.payload.y) })); }
  onCloseRequested(handler) {
    // The native side keeps every window of ours alive and hides it; the page hears of it.
    return this._own('ondara://close-requested', () => handler({ payload: null, preventDefault() {}, isPreventDefault: () => true }));
  }
  _own(event, handler) {
    if (this.label !== config.label) return Promise.reject('only the page of a window hears its notifications');
    return listen(event, handler);
  }
}

const currentWindow = new Window(config.label);

const shortcutHandlers = new Map(); // shortcut text -> handler
let shortcutListening = null;
async function registerShortcut(shortcuts, handler) {
  const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  if (!shortcutListening) {
    shortcutListening = listen('ondara://global-shortcut', (e) => {
      const h = shortcutHandlers.get(e.payload.shortcut);
      if (h) h({ shortcut: e.payload.shortcut, id: 0, state: e.payload.state });
    });
  }
  await shortcutListening;
  await invoke('plugin:global-shortcut|register', { shortcuts: list });
  for (const s of list) shortcutHandlers.set(s, handler);
}
async function unregisterShortcut(shortcuts) {
  const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  await invoke('plugin:global-shortcut|unregister', { shortcuts: list });
  for (const s of list) shortcutHandlers.delete(s);
}

const api = Object.freeze({
  core: Object.freeze({
    invoke,
    convertFileSrc: (path) => config.fileBase + encodeURIComponent(path),
  }),
  event: Object.freeze({ listen, emit, unlisten: (off) => off() }),
  window: Object.freeze({
    Window, LogicalPosition, PhysicalPosition, LogicalSize, PhysicalSize,
    getCurrentWindow: () => currentWindow,
    getAllWindows: async () => (await invoke('plugin:window|get_all_windows')).map((l) => new Window(l)),
  }),
  dialog: Object.freeze({ open: (options = {}) => invoke('plugin:dialog|open', { options }) }),
  globalShortcut: Object.freeze({ register: registerShortcut, unregister: unregisterShortcut }),
  opener: Object.freeze({ openUrl: (url) => invoke('plugin:opener|open_url', { url }) }),
  app: Object.freeze({ getVersion: () => invoke('plugin:app|version') }),
  platform: config.platform === 'linux' ? 'linux' : 'windows',
});

Object.defineProperty(window, '__ONDARA_IPC__', {
  value: Object.freeze({ settle, event: deliver, label: config.label }),
  enumerable: false,
});
if (config.globalObject) {
  Object.defineProperty(window, '__ONDARA__', { value: api, enumerable: false });
}
