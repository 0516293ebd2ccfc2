// The three global shortcuts and the Atalhos sheet where the user replaces them. They
// are registered at start-up and stay for the life of the process; a combination the
// system refuses leaves the previous one in force.
import { emit, invoke } from '/assets/event-MXkxvsTI.js';
import { register, unregister } from '/assets/global-shortcut-ASrV7kp5.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { setStatus } from '/assets/status-line-2FaLKPNn.js';
import { recordAction, refreshRecordButton } from '/assets/record-flow-6F8yfl5E.js';
import { sendZoomState } from '/assets/targets-Ux4opW3f.js';

const HINT = 'Use Ctrl/Alt + uma tecla (letra, número ou F1–F12).';

/** @typedef {'rec' | 'zoom' | 'holo'} AtalhoKey */

async function markZoom() {
  if (!state.recording) return;
  try {
    const r = await invoke('mark_zoom');
    if (!r || r.ok !== true) return;
    state.zoomMarks += 1;
    await sendZoomState(r);
  } catch (e) {
    logFailure('mark_zoom:', e);
  }
}

async function markHolo() {
  if (!state.recording) return;
  try {
    const r = await invoke('mark_holo');
    if (!r || r.ok !== true) return;
    state.holoMarks += 1;
    setStatus(r.open ? 'Holofote começou…' : 'Holofote marcado.');
    await emit('holo-state', { open: r.open === true }).catch((e) => logFailure('holo-state:', e));
  } catch (e) {
    logFailure('mark_holo:', e);
  }
}

const stateKey = { rec: 'hkRec', zoom: 'hkZoom', holo: 'hkHolo' };

/** One entry per action, in the sheet's order. */
export const ATALHOS = {
  rec: { chave: 'ondararec.hkRec', padrao: 'Ctrl+Alt+R', nome: 'gravar', btn: 'hk-rec', acao: () => recordAction() },
  zoom: { chave: 'ondararec.hkZoom', padrao: 'Ctrl+Alt+Z', nome: 'zoom', btn: 'hk-zoom', acao: markZoom },
  holo: { chave: 'ondararec.hkHolo', padrao: 'Ctrl+Alt+H', nome: 'holofote', btn: 'hk-holo', acao: markHolo },
};
const KEYS = /** @type {AtalhoKey[]} */ (['rec', 'zoom', 'holo']);

/** @type {AtalhoKey | null} */
let capturing = null;

// While the sheet waits for keys the three global shortcuts are let go: a grabbed
// combination never reaches the page, so the sheet could not refuse it and the press
// would start its action instead. The registry's calls run one after another.
let suspended = false;
/** @type {Promise<unknown>} */
let registry = Promise.resolve();

/**
 * @template T
 * @param {() => T | Promise<T>} fn
 * @returns {Promise<T>}
 */
function inOrder(fn) {
  const run = registry.then(fn);
  registry = run.catch((e) => logFailure('atalhos:', e));
  return run;
}

const ler = (key) => state[stateKey[key]];
const gravar = (key, combo) => { state[stateKey[key]] = combo; };

/**
 * Registers the action's combination; while the sheet waits for keys, only notes that it
 * is to be registered when the sheet lets the shortcuts go again.
 * @param {AtalhoKey} key
 */
export function registerShortcut(key) {
  return inOrder(() => (suspended ? true : grabShortcut(key)));
}

/** @param {AtalhoKey} key */
async function grabShortcut(key) {
  const combo = ler(key);
  try {
    await unregister(combo);
  } catch {
    // not registered yet
  }
  try {
    await register(combo, (e) => {
      if (e && e.state === 'Pressed') Promise.resolve(ATALHOS[key].acao()).catch((err) => logFailure('atalho:', err));
    });
    return true;
  } catch (e) {
    logFailure(`atalho ${combo}:`, e);
    return false;
  }
}

export function refreshShortcutLabels() {
  for (const key of KEYS) byId(ATALHOS[key].btn).textContent = key === capturing ? 'Pressione…' : ler(key);
  if (!state.recording) byId('record-btn').title = `Gravar (${state.hkRec})`;
  refreshRecordButton();
}

// ---- capturing a new combination ----




async function suspendShortcuts() {
  if (suspended) return;
  suspended = true;
  for (const key of KEYS) {
    try {
      await unregister(ler(key));
    } catch {
      // not registered
    }
  }
}

async function restoreShortcuts() {
  if (!suspended || capturing) return;
  suspended = false;
  for (const key of KEYS) await grabShortcut(key);
}

export function startShortcutCapture(key) {
  if (state.recording) return;
  if (capturing) endShortcutCapture(false);
  capturing = key;
  const btn = byId(ATALHOS[key].btn);
  btn.classList.add('capturing');
  btn.textContent = 'Pressione…';
  inOrder(suspendShortcuts);
}

export function endShortcutCapture(restore = true) {
  capturing = null;
  for (const key of KEYS) byId(ATALHOS[key].btn).classList.remove('capturing');
  refreshShortcutLabels();
  if (restore) inOrder(restoreShortcuts);
}

/**
 * "Ctrl+Alt+R" from a key event: the modifiers in a fixed order, then a letter, a digit
 * or F1 to F12 from the physical key; none without Ctrl, Alt or Super.
 * @param {{ ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean, code: string }} e
 */
export function comboFromKeyEvent(e) {
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Super');
  const m = /^Key([A-Z])$|^Digit([0-9])$|^(F(?:[1-9]|1[0-2]))$/.exec(e.code || '');
  if (!m || !(e.ctrlKey || e.altKey || e.metaKey)) return null;
  return [...mods, m[1] ?? m[2] ?? m[3]].join('+');
}

/**
 * @param {AtalhoKey} key
 * @param {string} combo
 */
export async function applyShortcut(key, combo) {
  const other = KEYS.find((k) => k !== key && ler(k) === combo);
  if (other) {
    setStatus(`${combo} já está em uso pelo atalho de ${ATALHOS[other].nome}.`);
    endShortcutCapture();
    return;
  }
  const old = ler(key);
  try {
    await unregister(old);
  } catch {
    // it may not have been registered
  }
  gravar(key, combo);
  if (await grabShortcut(key)) {
    try {
      localStorage.setItem(ATALHOS[key].chave, combo);
    } catch (e) {
      logFailure('guardar o atalho:', e);
    }
    setStatus(`Atalho de ${ATALHOS[key].nome}: ${combo}`);
  } else {
    gravar(key, old);
    await grabShortcut(key);
    setStatus(`${combo} indisponível (em uso por outro app). Mantido ${old}.`);
  }
  endShortcutCapture();
}

function onCaptureKey(e) {
  if (!capturing) return;
  e.preventDefault();
  e.stopPropagation();
  if (e.key === 'Escape') {
    endShortcutCapture();
    return;
  }
  if (['Control', 'Alt', 'Shift', 'Meta'].includes(e.key)) return;
  const combo = comboFromKeyEvent(e);
  if (!combo) {
    setStatus(HINT);
    return;
  }
  const key = capturing;
  capturing = null;
  inOrder(() => applyShortcut(key, combo)).catch((err) => logFailure('atalho:', err));
}

// Wiring while the page script is evaluated: the texts kept from earlier runs, the
// sheet's buttons and the capture, which sees every key first.
export function initShortcuts() {
  for (const key of KEYS) {
    let saved = null;
    try {
      saved = localStorage.getItem(ATALHOS[key].chave);
    } catch {
      // nothing stored
    }
    gravar(key, saved || ATALHOS[key].padrao);
    byId(ATALHOS[key].btn).addEventListener('click', () => startShortcutCapture(key));
  }
  window.addEventListener('keydown', onCaptureKey, true);
}
