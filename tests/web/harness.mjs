// Page test harness: the built pages (dist/) in Debian's Chromium, driven by
// playwright-core, with the native side replaced by a scripted stand-in.
//
// The real bridge script (src/host/bridge.js) runs in every page, exactly as the host
// injects it; only its transport is the harness's: what a page posts reaches
// Session#onMessage, and answers and events go back through window.__ONDARA_IPC__.
// So a page under test talks to the stand-in the way it talks to the program.
// See README.md beside this file for the API.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { layoutFaults } from './layout.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The front end's packages live in web/node_modules (npm ci in web/).
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core');
export const distDir = join(root, 'dist');
// The program's version, as the build takes it: the project line of CMakeLists.txt.
export const APP_VERSION = /project\(OndaraRec VERSION ([0-9.]+)/.exec(readFileSync(join(root, 'CMakeLists.txt'), 'utf8'))[1];
const bridgeSource = readFileSync(join(root, 'src', 'host', 'bridge.js'), 'utf8');

export const CHROMIUM = process.env.ONDARA_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Overlaps the pages mean: the export's cancel button lies over the export button's
// end, and the editor's playhead runs across its lanes.
const LAYOUT_ALLOW = [['#export-cancel', '#export-btn'], ['#playhead', '*']];

// The program's seven windows: page, initial outer size and position (logical = physical
// here, scale factor 1).
export const WINDOWS = {
  main: { page: 'index.html', width: 880, height: 560, x: 520, y: 260 },
  overlay: { page: 'overlay.html', width: 400, height: 300, x: 0, y: 0 },
  'rec-border': { page: 'rec-border.html', width: 400, height: 300, x: 0, y: 0 },
  'rec-timer': { page: 'rec-timer.html', width: 168, height: 52, x: 40, y: 40 },
  'region-picker': { page: 'region-picker.html', width: 400, height: 300, x: 0, y: 0 },
  chooser: { page: 'chooser.html', width: 400, height: 300, x: 0, y: 0 },
  editor: { page: 'editor.html', width: 980, height: 680, x: 470, y: 200 },
};

// A 2 x 2 grey JPEG, the stand-in for every preview and thumbnail.
export const TINY_JPEG =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/yQALCAACAAIBAREA/8wABgAQEAX/2gAIAQEAAD8A0s8g/9k=';

export const MONITOR_1 = { adapter: 0, output: 0, x: 0, y: 0, w: 1920, h: 1080, primary: true, gpu: 'GPU', hz: 60 };

// Notes each key pressed in a page from now on with whether the page marked it handled
// (its default prevented); keysHandled gives [key, handled] pairs. The web view hands a
// key its page left unhandled back to the window, which loses it once the window has
// hidden itself meanwhile, together with the first key pressed after its next showing.
export function watchKeys(page) {
  return page.evaluate(() => {
    window.__keysHandled = [];
    window.addEventListener('keydown', (e) => window.__keysHandled.push([e.key, e.defaultPrevented]));
  });
}

export function keysHandled(page) {
  return page.evaluate(() => window.__keysHandled);
}

// Answers of the commands every page calls at start-up; a test replaces any of them.
export function defaultResponders() {
  return {
    default_dir: () => '/home/ana/Vídeos',
    dir_gravavel: () => null,
    free_space_gb: () => 120,
    open_folder: () => null,
    open_file: () => null,
    exclude_from_capture: () => null,
    list_monitors: () => [MONITOR_1],
    monitor_preview: () => TINY_JPEG,
    audio_monitor: () => null,
    list_takes: () => [],
    find_orphans: () => [],
    list_windows: () => [],
    window_thumb: () => TINY_JPEG,
    holo_cursor: () => null,
    mark_zoom: () => ({ ok: false, open: false, fx: 0, fy: 0 }),
    mark_holo: () => ({ ok: false, open: false }),
    track_meta: () => ({
      zooms: [], holos: [], monitorW: 0, monitorH: 0, startOffsetMs: 0, samples: [], hasTrack: false, hasLooseAudio: false,
    }),
    ondara_atz_ocupado: () => null,
    ondara_atz_procurar: () => null,
    'plugin:app|version': () => APP_VERSION,
    'plugin:dialog|open': () => null,
    'plugin:global-shortcut|register': () => null,
    'plugin:global-shortcut|unregister': () => null,
    'plugin:opener|open_url': () => null,
  };
}

// The built (hashed) address of a module of web/assets: moduleUrl('notice') is
// "/assets/notice-XXXXXXXX.js". A test imports it in a page to reach the very module
// instance the page runs.
export function moduleUrl(name) {
  const file = readdirSync(join(distDir, 'assets')).find((f) => new RegExp(`^${name}-[A-Za-z0-9]{8}\\.js$`).test(f));
  if (!file) throw new Error(`dist/ has no module ${name}`);
  return `/assets/${file}`;
}

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.txt': 'text/plain' };

// The policy the build wrote for the program to send with every page.
export function pagePolicy() {
  return readFileSync(join(distDir, 'csp.txt'), 'utf8').trim();
}

function startServer() {
  const policy = pagePolicy();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    if (path === '/__harness__/blank') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>harness</title>');
      return;
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(distDir) || !existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const type = CONTENT_TYPES[extname(file)] || 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Polls fn (which may be async) with real timers until it gives a truthy value.
export async function waitFor(fn, { timeout = 15000, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message} (last: ${errorText(last)})`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

export class Harness {
  static async start() {
    const h = new Harness();
    h.server = await startServer();
    h.origin = `http://127.0.0.1:${h.server.address().port}`;
    // Playwright gives the browser a fresh profile folder of its own and removes it at close.
    h.browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
    return h;
  }

  // A fresh program run: its own browser context (so its own local storage).
  async session(options = {}) {
    const s = new Session(this, options);
    await s.init(options);
    return s;
  }

  async close() {
    await this.browser?.close().catch(() => {});
    await new Promise((r) => this.server?.close(r));
  }
}

export class Session {
  constructor(harness, options) {
    this.harness = harness;
    this.options = options;
    this.origin = harness.origin;
    this.log = [];
    this.errors = []; // page errors and console errors, with the window label
    this.layoutFaults = []; // what the layout check found on the shown windows
    this.console = []; // every console message: { window, type, text }
    this.pages = new Map(); // label -> Page
    this.listeners = new Map(); // label -> Map(event -> count)
    this.shortcutOwner = new Map(); // shortcut text -> label
    this.responders = defaultResponders();
    for (const [cmd, answer] of Object.entries(options.responders || {})) this.respond(cmd, answer);
    this.windows = new Map();
    const labels = options.windows || Object.keys(WINDOWS);
    for (const label of labels) {
      const w = WINDOWS[label];
      this.windows.set(label, {
        visible: false, focused: false, minimized: false, alwaysOnTop: false, ignoreCursor: false,
        x: w.x, y: w.y, width: w.width, height: w.height, scale: 1,
      });
    }
    this.chains = new Map(); // label -> promise chain of deliveries to that page
    this.seq = 0;
  }

  async init(options) {
    // `userAgent`: the pages as another platform's web view shows them.
    const ua = options.userAgent ? { userAgent: options.userAgent } : {};
    this.context = await this.harness.browser.newContext({ viewport: { width: 880, height: 560 }, ...ua });
    this.clock = this.context.clock;
    if (options.clock !== false) {
      // Installed a second early, then paused at the start: the pages' time moves only
      // when a test runs the clock, however slow the machine is.
      const start = new Date(options.now ?? new Date(2026, 2, 5, 9, 7, 3));
      await this.clock.install({ time: new Date(start.getTime() - 1000) });
      await this.clock.pauseAt(start);
    }
    await this.context.exposeBinding('__ondaraHarnessPost', (source, text) => this.onMessage(source.page, text));
    if (options.storage) await this.setStorage(options.storage);
  }

  async setStorage(entries) {
    const p = await this.context.newPage();
    await p.goto(`${this.origin}/__harness__/blank`);
    await p.evaluate((e) => {
      for (const [k, v] of Object.entries(e)) {
        if (v === null) localStorage.removeItem(k);
        else localStorage.setItem(k, v);
      }
    }, entries);
    await p.close();
  }

  async storage(label = 'main') {
    return this.page(label).evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  }

  // Loads the window's page and waits for its load event. Every window starts hidden
  // except main, which the program shows at start-up (visible: false = "--bandeja").
  async open(label, { size, visible = label === 'main' } = {}) {
    const w = WINDOWS[label];
    if (!w) throw new Error(`no window ${label}`);
    const page = await this.context.newPage();
    if (size) await page.setViewportSize(size);
    else await page.setViewportSize({ width: w.width, height: w.height });
    page.on('pageerror', (e) => this.errors.push({ window: label, text: errorText(e) }));
    page.on('console', (m) => {
      this.console.push({ window: label, type: m.type(), text: m.text() });
      if (m.type() === 'error') this.errors.push({ window: label, text: m.text() });
    });
    const config = { label, fileBase: `${this.origin}/__files__/`, globalObject: true, platform: this.options.platform ?? 'windows' };
    await page.addInitScript(
      `(() => {
        if (!window.chrome) window.chrome = {};
        window.chrome.webview = { postMessage: (t) => window.__ondaraHarnessPost(t) };
      })();
      (function (config) {\n${bridgeSource}\n})(${JSON.stringify(config)});`,
    );
    // Where the pointer last was and the tooltip it was showing, for the layout check.
    await page.addInitScript(() => {
      const note = (e) => {
        const t = /** @type {Element} */ (e.target);
        /** @type {any} */ (window).__ondaraPointer = { x: e.clientX, y: e.clientY, tip: t.closest ? t.closest('[title]') : null };
      };
      addEventListener('mousemove', note, true);
      addEventListener('mousedown', note, true);
    });
    this.pages.set(label, page);
    this.listeners.set(label, new Map());
    const state = this.windows.get(label);
    if (state) state.visible = visible;
    await page.goto(`${this.origin}/${w.page}`);
    return page;
  }

  // Calls an exported function of a main-page module in the page, with JSON arguments,
  // and gives its (awaited, JSON) result: s.call('setup', 'frameRateOptions', 144).
  call(module, fn, ...args) {
    return this.page('main').evaluate(
      async ([url, name, list]) => (await import(url))[name](...list),
      [moduleUrl(module), fn, args],
    );
  }

  // Sets fields of the main page's state: s.setState({ recording: true }).
  setState(fields) {
    return this.page('main').evaluate(
      async ([url, f]) => Object.assign((await import(url)).state, f),
      [moduleUrl('page-state'), fields],
    );
  }

  getState() {
    return this.page('main').evaluate(async (url) => {
      const { state } = await import(url);
      return Object.fromEntries(Object.entries(state).map(([k, v]) => [k, typeof v === 'function' ? 'fn' : v]));
    }, moduleUrl('page-state'));
  }

  page(label = 'main') {
    const p = this.pages.get(label);
    if (!p) throw new Error(`window ${label} has no open page`);
    return p;
  }

  labelOf(page) {
    for (const [label, p] of this.pages) if (p === page) return label;
    return null;
  }

  record(entry) {
    const e = { seq: ++this.seq, ...entry };
    this.log.push(e);
    return e;
  }

  // Replaces the answer of a command: a value, or a function (args, { window, session })
  // that returns one (or a promise), or throws the error text.
  respond(cmd, answer) {
    this.responders[cmd] = typeof answer === 'function' ? answer : () => answer;
  }

  // Holds the next calls of a command until the test settles them.
  hold(cmd) {
    const waiting = [];
    const calls = [];
    let notify;
    const h = {
      calls,
      called: new Promise((r) => (notify = r)),
      resolve: (v) => waiting.shift()?.resolve(v),
      reject: (text) => waiting.shift()?.reject(text),
      release: () => {
        delete this.responders[cmd];
        if (defaultResponders()[cmd]) this.responders[cmd] = defaultResponders()[cmd];
      },
    };
    this.responders[cmd] = (args) => {
      calls.push(args);
      notify(args);
      return new Promise((resolve, reject) => waiting.push({ resolve, reject }));
    };
    return h;
  }

  invokes(cmd) {
    return this.log.filter((e) => e.cmd === cmd);
  }

  emits(event) {
    return this.log.filter((e) => e.kind === 'emit' && e.event === event);
  }

  windowOps(label, op) {
    return this.log.filter((e) => e.kind === 'window' && (!label || e.label === label) && (!op || e.op === op));
  }

  async waitFor(fn, opts) {
    const value = await waitFor(fn, opts);
    await this.checkLayout();
    return value;
  }

  // Runs the layout check on every shown window's page; what it finds fails the test
  // when the session closes (the finds are kept in layoutFaults).
  async checkLayout() {
    if (this.options.layout === false) return;
    for (const [label, page] of this.pages) {
      const w = this.windows.get(label);
      if (!w || !w.visible || page.isClosed()) continue;
      const options = {
        allow: [...LAYOUT_ALLOW, ...(this.options.layoutAllow ?? [])],
        windowSize: { width: w.width, height: w.height },
        takesClicks: !w.ignoreCursor,
      };
      let found;
      try {
        found = await page.evaluate(`(${layoutFaults})(${JSON.stringify(options)})`);
      } catch (e) {
        // Only a page closed or navigating away meanwhile has nothing to check; a fault of
        // the check itself fails the test.
        if (page.isClosed() || /Target page, context or browser has been closed|Execution context was destroyed/.test(String(e))) continue;
        throw e;
      }
      for (const f of found) {
        const text = `${label}: ${f}`;
        if (this.layoutFaults.includes(text)) continue;
        this.layoutFaults.push(text);
        // LAYOUT_SHOTS=folder keeps a picture of each page that a new fault was found on.
        if (process.env.LAYOUT_SHOTS) {
          await page.screenshot({ path: join(process.env.LAYOUT_SHOTS, `${label}-${this.layoutFaults.length}.png`) }).catch(() => {});
        }
      }
    }
  }

  waitForInvoke(cmd, { count = 1, timeout } = {}) {
    return waitFor(() => this.invokes(cmd).length >= count && this.invokes(cmd)[count - 1], {
      timeout, message: `${count}× ${cmd}`,
    });
  }

  listens(label, event) {
    return (this.listeners.get(label)?.get(event) || 0) > 0;
  }

  // The main page marks its body once its start-up sequence has ended, failed or not;
  // then the answers to its last steps are let reach it.
  async waitForStartup() {
    const main = this.page('main');
    await this.waitFor(() => main.evaluate(() => document.body.dataset.startupDone !== undefined), { message: 'start-up' });
    await this.settle();
  }

  waitForListener(event, label = 'main', opts = {}) {
    return waitFor(() => this.listens(label, event), { ...opts, message: `${label} listening to ${event}` });
  }

  // Runs fn against a page after every earlier delivery to it, in order.
  toPage(label, fn) {
    const page = this.pages.get(label);
    if (!page) return Promise.resolve();
    const next = (this.chains.get(label) || Promise.resolve()).then(() => fn(page)).catch(() => {});
    this.chains.set(label, next);
    return next;
  }

  // A native event, to every page that listens to it (or only to `target`).
  async native(event, payload = null, { target } = {}) {
    this.record({ kind: 'native', event, payload, target: target ?? null });
    await this.deliver(event, payload, target);
  }

  deliver(event, payload, target) {
    const jobs = [];
    for (const label of this.pages.keys()) {
      if (target && label !== target) continue;
      if (!this.listens(label, event)) continue;
      jobs.push(this.toPage(label, (p) => p.evaluate(([e, v]) => window.__ONDARA_IPC__.event(e, v), [event, payload])));
    }
    return Promise.all(jobs);
  }

  // A press (or release) of a registered global shortcut, to the page that registered it.
  async shortcut(text, state = 'Pressed') {
    const target = this.shortcutOwner.get(text);
    if (!target) throw new Error(`shortcut ${text} is not registered`);
    this.record({ kind: 'shortcut-press', shortcut: text, state });
    await this.deliver('ondara://global-shortcut', { shortcut: text, state }, target);
  }

  async onMessage(page, text) {
    const from = this.labelOf(page);
    if (!from) return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    const { id, cmd } = msg;
    const args = msg.args ?? {};
    let ok = true;
    let value = null;
    try {
      value = await this.answer(from, cmd, args);
    } catch (e) {
      ok = false;
      value = errorText(e);
    }
    await this.toPage(from, (p) => p.evaluate(([i, o, v]) => window.__ONDARA_IPC__.settle(i, o, v), [id, ok, value ?? null]));
    if (cmd === 'plugin:event|emit' && ok) await this.deliver(args.event, args.payload ?? null);
  }

  async answer(from, cmd, args) {
    if (!cmd.startsWith('plugin:')) {
      this.record({ kind: 'invoke', window: from, cmd, args });
      return this.run(cmd, args, from);
    }
    const [module, op] = cmd.slice('plugin:'.length).split('|');
    if (module === 'event') {
      const listeners = this.listeners.get(from);
      if (op === 'listen') {
        this.record({ kind: 'listen', window: from, cmd, event: args.event });
        listeners.set(args.event, (listeners.get(args.event) || 0) + 1);
        return null;
      }
      if (op === 'unlisten') {
        this.record({ kind: 'unlisten', window: from, cmd, event: args.event });
        listeners.set(args.event, Math.max(0, (listeners.get(args.event) || 0) - 1));
        return null;
      }
      if (op === 'emit') {
        this.record({ kind: 'emit', window: from, cmd, event: args.event, payload: args.payload ?? null });
        return null;
      }
    }
    if (module === 'window') {
      const label = op === 'get_all_windows' ? null : (args.label ?? from);
      const entry = this.record({ kind: 'window', window: from, cmd, op, label, args });
      if (this.responders[cmd]) return this.run(cmd, args, from);
      return this.windowOp(op, label, args, entry);
    }
    if (module === 'global-shortcut') {
      this.record({ kind: 'shortcut', window: from, cmd, op, args });
      const value = await this.run(cmd, args, from);
      for (const s of args.shortcuts || []) {
        if (op === 'register') this.shortcutOwner.set(s, from);
        else this.shortcutOwner.delete(s);
      }
      return value;
    }
    this.record({ kind: module, window: from, cmd, op, args });
    return this.run(cmd, args, from);
  }

  async run(cmd, args, from) {
    const r = this.responders[cmd];
    if (!r) throw `Command ${cmd} not found`;
    return r(args, { window: from, session: this });
  }

  windowOp(op, label, args) {
    if (op === 'get_all_windows') return [...this.windows.keys()];
    const w = this.windows.get(label);
    if (!w) throw `window not found: ${label}`;
    switch (op) {
      case 'show': w.visible = true; w.minimized = false; return null;
      case 'hide': w.visible = false; w.focused = false; return null;
      case 'unminimize': w.minimized = false; return null;
      case 'set_focus': w.focused = true; return null;
      case 'is_visible': return w.visible;
      case 'scale_factor': return w.scale;
      case 'start_dragging': return null;
      case 'outer_size': return { width: w.width, height: w.height };
      case 'outer_position': return { x: w.x, y: w.y };
      case 'set_position': w.x = args.value.x; w.y = args.value.y; return null;
      case 'set_size': w.width = args.value.width; w.height = args.value.height; return null;
      case 'set_always_on_top': w.alwaysOnTop = args.value; return null;
      case 'set_ignore_cursor_events': w.ignoreCursor = args.value; return null;
      default: throw `Command plugin:window|${op} not found`;
    }
  }

  // Lets answers and deliveries that are ready reach the pages (held answers excepted),
  // and the pages run what those answers started.
  async settle() {
    for (let round = 0; round < 20; round++) {
      const before = [...this.chains.values()];
      await Promise.all(before);
      await new Promise((r) => setImmediate(r));
      for (const p of this.pages.values()) await p.evaluate(() => new Promise((r) => queueMicrotask(r))).catch(() => {});
      await new Promise((r) => setImmediate(r));
      const after = [...this.chains.values()];
      if (after.length === before.length && after.every((c, i) => c === before[i])) break;
    }
    await this.checkLayout();
  }

  async close() {
    await this.checkLayout();
    await this.context.close().catch(() => {});
    if (this.layoutFaults.length) throw new Error(`layout faults:\n${this.layoutFaults.join('\n')}`);
  }
}

// node:test glue: one browser for the file, one session per test.
export function useHarness({ before, after }) {
  const state = { harness: null };
  before(async () => {
    state.harness = await Harness.start();
  });
  after(async () => {
    await state.harness?.close();
  });
  return state;
}

// A runner for tests of the main page: withMain(options, fn) opens it in a new session,
// waits for the end of its start-up, runs fn(session, mainPage) and closes the session.
// options are the session's, plus `open` (the options of open('main')). defaults go
// under every test's options (responders merged answer by answer);
// defaults.opened(session, mainPage) runs as soon as the page has loaded.
export function useMainPage(h, defaults = {}) {
  const { opened, ...base } = defaults;
  return async function withMain(options, fn) {
    const o = { ...base, ...options, responders: { ...base.responders, ...options.responders } };
    const s = await h.harness.session(o);
    try {
      const main = await s.open('main', o.open);
      if (opened) await opened(s, main);
      await s.waitForStartup();
      await fn(s, main);
    } finally {
      await s.close();
    }
  };
}
