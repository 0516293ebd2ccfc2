// The main page's shell: its page-wide state, the status line, the blocking notice,
// the two sheets, the hidden recording clock, the busy predicate and the page's own
// window. Every other main-page module builds on this one.
import { getCurrentWindow, Window } from '/assets/window.js';

/**
 * @typedef {'cursor' | 'zoom' | 'trim'} ExportMode
 * @typedef {{ adapter: number, output: number, x: number, y: number, w: number, h: number,
 *             primary: boolean, gpu: string, hz: number, label: string }} MonitorEntry
 * @typedef {{ rotulo: string, fn: () => unknown }} AcaoModal
 */

const stored = (key) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

// Page-wide state. Other modules read and set these fields directly.
export const state = {
  recording: false,
  starting: false,
  stopping: false,
  exporting: false,
  chooserOpen: false,
  regionArmed: false,
  outDir: '',
  /** @type {MonitorEntry[]} */
  monitorList: [],
  monitorIndex: 0,
  chosenFps: 30,
  customCursor: true,
  audioChoice: 'none',
  recPath: '',
  recCustomCursor: true,
  zoomMarks: 0,
  holoMarks: 0,
  captureDrops: 0,
  /** @type {string | null} */
  activeTake: null,
  /** @type {ExportMode} */
  exportMode: 'cursor',
  autoDelRaw: stored('ondararec.autoDelRaw') === '1',
  hkRec: stored('ondararec.hkRec') || 'Ctrl+Alt+R',
  hkZoom: stored('ondararec.hkZoom') || 'Ctrl+Alt+Z',
  hkHolo: stored('ondararec.hkHolo') || 'Ctrl+Alt+H',
  busyOps: 0,
  /** @type {null | (() => unknown)} */
  noticeAction: null,
};

// Operations the modules offer each other, bound late: a module fills in its entries
// with provide() when it is evaluated, and the others call them later from handlers.
// So no module needs to import another one that imports it back.
const nothing = () => {};
export const ops = {
  // cursor sheet
  refreshCursorSheet: nothing,
  // rehearsal
  restartRehearsal: nothing,
  // takes history and recovery card
  /** @type {(path: string | null) => void} */
  selectTake: nothing,
  refreshTakes: /** @type {() => unknown} */ (nothing),
  /** @type {(path: string | null) => void} */
  showPendingTake: nothing,
  scanOrphans: /** @type {() => unknown} */ (nothing),
  /** @type {(path: string) => void} */
  offerRemux: nothing,
  updateStage: nothing,
  // export flow
  startExport: /** @type {() => unknown} */ (nothing),
  refreshExportButton: nothing,
  resetMarks: nothing,
  /** @type {(percent: number) => void} */
  onExportProgress: nothing,
  // record flow
  recordAction: /** @type {() => unknown} */ (nothing),
  /** @type {(region?: object | null, janela?: object | null) => Promise<unknown> | void} */
  beginRecording: nothing,
  refreshRecordButton: nothing,
  hideTakeRow: nothing,
  onTrayStop: nothing,
  onRecPause: nothing,
  onRecResume: nothing,
  onRecStopRequest: nothing,
  /** @type {(text: string) => void} */
  onCaptureDrop: nothing,
  // target windows and overlays
  excludeOverlays: /** @type {() => Promise<unknown> | void} */ (nothing),
  /** @type {(region: object) => void} */
  onRegionPicked: nothing,
  onRegionCancel: nothing,
  // global shortcuts
  /** @type {(key: 'rec' | 'zoom' | 'holo') => Promise<boolean> | boolean | void} */
  registerShortcut: nothing,
  refreshShortcutLabels: nothing,
  // update notice
  /** @type {(options: { nomeApp: string, versao: string, ocupado: () => Promise<boolean>, topo?: number }) => void} */
  startUpdateNotice: nothing,
  updateNoticeTick: /** @type {() => unknown} */ (nothing),
  // recording setup (this module's neighbours call these through ops too)
  /** @type {(payload: number[]) => void} */
  onAudioLevel: nothing,
  refreshMetering: /** @type {() => unknown} */ (nothing),
  hideMonitorFlash: nothing,
  /** @type {() => Promise<null | { texto: string, temPasta: boolean }>} */
  folderProblem: async () => null,
  /** @type {() => Promise<boolean>} */
  chooseOutputFolder: async () => false,
};

/** @param {Partial<typeof ops>} impls */
export function provide(impls) {
  Object.assign(ops, impls);
}

/** @returns {HTMLElement} */
export function byId(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`a página não tem o elemento ${id}`);
  return el;
}

// Failures that do not concern the user go to the console only.
export function logFailure(what, e) {
  console.warn(what, e);
}

// ---- status line ----

export function setStatus(text, tooltip) {
  const el = byId('status');
  el.textContent = text;
  el.title = tooltip ?? text;
}

// ---- blocking notice ----

let noticeText = '';
let noticeHadAction = false;

/**
 * @param {string} text
 * @param {AcaoModal | null} [action]
 * @param {string} [title]
 */
export function showNotice(text, action = null, title = 'Não deu pra gravar') {
  byId('modal-titulo').textContent = title;
  byId('modal-texto').textContent = text;
  noticeText = text;
  noticeHadAction = !!action;
  const acao = byId('modal-acao');
  if (action) {
    acao.textContent = action.rotulo;
    acao.classList.remove('hidden');
    state.noticeAction = action.fn;
  } else {
    acao.classList.add('hidden');
    state.noticeAction = null;
  }
  byId('modal').classList.remove('hidden');
  (action ? acao : byId('modal-fechar')).focus();
  setStatus(text);
}

export function closeNotice() {
  byId('modal').classList.add('hidden');
  state.noticeAction = null;
  if (noticeHadAction && byId('status').textContent === noticeText) setStatus('');
  noticeHadAction = false;
}

export function isNoticeOpen() {
  return !byId('modal').classList.contains('hidden');
}

function runNoticeAction() {
  const fn = state.noticeAction;
  closeNotice();
  if (!fn) return;
  // The notice does not wait for its action, which may raise a notice of its own.
  Promise.resolve()
    .then(fn)
    .catch((e) => logFailure('ação do aviso:', e));
}

// ---- sheets ----

const SHEETS = { cursor: 'view-cursor', atalhos: 'view-atalhos' };

export function openSheetName() {
  for (const [name, id] of Object.entries(SHEETS)) if (byId(id).classList.contains('open')) return name;
  return null;
}

/**
 * @param {'cursor' | 'atalhos' | null} name
 * @param {boolean} [afterRecording]
 */
export function openSheet(name, afterRecording = false) {
  const cursorSheet = byId('view-cursor');
  const leavingAfterRecording = name !== 'cursor' && cursorSheet.classList.contains('pos-gravacao');
  for (const [n, id] of Object.entries(SHEETS)) {
    const el = byId(id);
    el.classList.toggle('open', n === name);
    el.setAttribute('aria-hidden', n === name ? 'false' : 'true');
  }
  const post = name === 'cursor' && afterRecording;
  cursorSheet.classList.toggle('pos-gravacao', post);
  byId('cursor-sheet-title').textContent = post ? 'Gravação salva. Revise o cursor e exporte' : 'Cursor';
  if (leavingAfterRecording && state.activeTake && !state.exporting) {
    setStatus('Salvo. Exporte quando quiser.', state.activeTake);
    const exportBtn = document.getElementById('export-btn');
    if (exportBtn) pulse(exportBtn);
  }
  ops.restartRehearsal();
}

function pulse(el) {
  el.classList.remove('pulsa');
  void el.offsetWidth; // recompute the style so that the animation starts again
  el.classList.add('pulsa');
  el.addEventListener('animationend', () => el.classList.remove('pulsa'), { once: true });
}

// ---- the page's own window ----

export async function showMainWindow() {
  const w = getCurrentWindow();
  for (const step of [() => w.unminimize(), () => w.show(), () => w.setFocus()]) {
    try {
      await step();
    } catch {
      // each step on its own: a failed one does not keep the next from running
    }
  }
}

export async function hideMainWindow() {
  try {
    await getCurrentWindow().hide();
  } catch (e) {
    logFailure('esconder a janela:', e);
  }
}

const windowHandles = new Map();

// The window with that label, looked up once and kept; null while none exists.
/** @returns {Promise<import('/assets/window.js').OndaraWindow | null>} */
export async function findWindow(label) {
  if (windowHandles.has(label)) return windowHandles.get(label);
  const w = await Window.getByLabel(label);
  if (w) windowHandles.set(label, w);
  return w;
}

// ---- recording clock ----

let clockTimer = null;

export function clockText(seconds) {
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

export function startClock() {
  const start = Date.now();
  const el = byId('timer');
  el.textContent = '00:00';
  clearInterval(clockTimer);
  clockTimer = setInterval(() => {
    el.textContent = clockText(Math.floor((Date.now() - start) / 1000));
  }, 1000);
}

export function stopClock() {
  clearInterval(clockTimer);
  clockTimer = null;
}

// ---- busy predicate ----

/**
 * @template T
 * @param {Promise<T> | (() => Promise<T>)} op
 * @returns {Promise<T>}
 */
export async function trackBusy(op) {
  state.busyOps += 1;
  try {
    return await (typeof op === 'function' ? op() : op);
  } finally {
    state.busyOps -= 1;
  }
}

// Whether anything runs that an update must not cut short. A recording that is still
// starting counts: the native side already runs its ffmpeg.
export async function isBusy() {
  if (state.recording || state.starting || state.stopping || state.exporting || state.busyOps > 0) return true;
  for (const label of ['editor', 'chooser', 'region-picker']) {
    const w = await findWindow(label);
    if (w && (await w.isVisible())) return true;
  }
  return false;
}

// ---- auto-delete switch ----

function showAutoDel() {
  const t = byId('autodel-toggle');
  t.classList.toggle('on', state.autoDelRaw);
  t.setAttribute('aria-checked', state.autoDelRaw ? 'true' : 'false');
}

export function wireAutoDel() {
  showAutoDel();
  byId('autodel-toggle').addEventListener('click', () => {
    state.autoDelRaw = !state.autoDelRaw;
    try {
      localStorage.setItem('ondararec.autoDelRaw', state.autoDelRaw ? '1' : '0');
    } catch (e) {
      logFailure('guardar a preferência:', e);
    }
    showAutoDel();
  });
}

export function wireSheetExport() {
  byId('sheet-animar').addEventListener('click', () => {
    openSheet(null);
    ops.startExport();
  });
}

// Wiring done while the page script is evaluated.
export function initShell() {
  for (const b of document.querySelectorAll('[data-sheet]')) {
    b.addEventListener('click', () => {
      const name = /** @type {'cursor' | 'atalhos'} */ (/** @type {HTMLElement} */ (b).dataset.sheet);
      if (openSheetName() !== name) openSheet(name);
    });
  }
  for (const b of document.querySelectorAll('[data-sheet-close]')) b.addEventListener('click', () => openSheet(null));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && openSheetName()) openSheet(null);
  });
  byId('modal-fechar').addEventListener('click', closeNotice);
  byId('modal-acao').addEventListener('click', runNoticeAction);
  const veil = byId('modal');
  veil.addEventListener('click', (e) => {
    if (e.target === veil) closeNotice();
  });
}
