// The recording setup of the record screen: cursor mode, monitor, frame rate, audio
// sources with their level bars, the output folder, the live preview of the chosen
// monitor and the short frame the overlay window draws around a chosen monitor.
import { invoke } from '/assets/core-TBxLWym6.js';
import { forPlatform } from '/assets/platform-n9CaWGg1.js';
import { open as openDialog } from '/assets/dialog-nM7HZ5UM.js';
import { getCurrentWindow, PhysicalPosition, PhysicalSize } from '/assets/window-owV28ouo.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { isNoticeOpen } from '/assets/notice-QtFjlkOz.js';
import { openSheetName } from '/assets/sheets-PyihbSVO.js';
import { findWindow } from '/assets/main-window-WlIUuLil.js';
import { notify } from '/assets/page-events-OxSEPhtx.js';
import { scanOrphans } from '/assets/recovery-card-Pm6qyhAT.js';
import { refreshTakes } from '/assets/takes-j6WgYxdx.js';

const PREVIEW_WIDTH = 420;
const FLASH_MS = 1800;

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    logFailure('guardar a preferência:', e);
  }
}

function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function markActive(container, attr, value) {
  for (const b of container.querySelectorAll(`[data-${attr}]`)) {
    b.classList.toggle('active', /** @type {HTMLElement} */ (b).dataset[attr] === value);
  }
}

// ---- output folder ----

// The folder's last non-empty piece ("D:\" reads "D:", "…\Videos\" reads "Videos").
export function folderLabel(dir) {
  const parts = dir.split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : dir;
}

export async function checkFolderBadge() {
  const dir = state.outDir;
  let bad = dir === '';
  if (!bad) {
    try {
      await invoke('dir_gravavel', { dir });
    } catch {
      bad = true;
    }
  }
  // The answer about a folder given up meanwhile says nothing about the new one.
  if (dir === state.outDir) byId('dir-open').classList.toggle('ruim', bad);
}

export async function refreshFolderRow() {
  const dir = state.outDir;
  byId('dir-display').textContent = dir ? folderLabel(dir) : 'Escolher pasta';
  byId('dir-open').title = forPlatform(dir ? `Abrir no Explorer: ${dir}` : 'Abrir a pasta de saída no Explorer');
  await checkFolderBadge();
}

/** @returns {Promise<null | { texto: string, temPasta: boolean }>} */
export async function folderProblem() {
  if (!state.outDir) {
    return {
      texto:
        'O OndaraRec ainda não tem uma pasta para salvar o vídeo. Escolha onde as gravações devem ficar — dá pra trocar depois pelo lápis, ali embaixo.',
      temPasta: false,
    };
  }
  try {
    await invoke('dir_gravavel', { dir: state.outDir });
    return null;
  } catch (e) {
    return { texto: `${state.outDir}\n\n${e}`, temPasta: true };
  }
}

export async function chooseOutputFolder() {
  if (state.recording) return false;
  /** @type {import('/assets/dialog-nM7HZ5UM.js').DialogOptions} */
  const options = { directory: true };
  if (state.outDir) options.defaultPath = state.outDir;
  let chosen;
  try {
    chosen = await openDialog(options);
  } catch (e) {
    logFailure('escolher a pasta:', e);
    return false;
  }
  if (typeof chosen !== 'string' || chosen === '') return false;
  state.outDir = chosen;
  store('ondararec.dir', chosen);
  refreshFolderRow().catch((e) => logFailure('pasta:', e));
  refreshTakes();
  scanOrphans();
  return true;
}

// ---- monitors and frame rates ----

export function monitorLabel(entry, index) {
  return `Monitor ${index + 1}${entry.primary ? ' · Principal' : ''}`;
}

export function chosenMonitor() {
  return state.monitorList[state.monitorIndex] ?? state.monitorList[0] ?? null;
}

// The rates that divide the refresh rate exactly (24 to 120 fps), the three largest.
export function frameRateOptions(hz) {
  const rates = [];
  for (let k = 1; k <= 8; k++) {
    if (hz % k === 0 && hz / k >= 24 && hz / k <= 120) rates.push(hz / k);
  }
  if (rates.length === 0) rates.push(Math.min(60, hz));
  rates.sort((a, b) => a - b);
  return rates.slice(-3);
}

export function selectFrameRate(rate) {
  state.chosenFps = rate;
  store('ondararec.fps', String(rate));
  markActive(byId('fps'), 'fps', String(rate));
}

export function buildFrameRateButtons() {
  const hz = chosenMonitor()?.hz || 60;
  const box = byId('fps');
  box.replaceChildren();
  const rates = frameRateOptions(hz);
  for (const rate of rates) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'seg';
    b.textContent = `${rate} fps`;
    b.dataset.fps = String(rate);
    b.title = forPlatform(`${hz} Hz ÷ ${Math.round(hz / rate)} — cadência exata, sem judder`);
    b.addEventListener('click', () => {
      if (!state.recording) selectFrameRate(rate);
    });
    box.append(b);
  }
  byId('fps-row').title = forPlatform(`Taxas ajustadas ao monitor (${hz} Hz) — cadência exata, sem judder.`);
  const wanted = Number(stored('ondararec.fps')) || 60;
  let best = rates[0];
  for (const r of rates) if (Math.abs(r - wanted) < Math.abs(best - wanted)) best = r;
  selectFrameRate(best);
}

export function selectMonitor(i) {
  state.monitorIndex = i;
  store('ondararec.monitor', String(i));
  const buttons = byId('monitors').children;
  for (let k = 0; k < buttons.length; k++) buttons[k].classList.toggle('active', k === i);
  buildFrameRateButtons();
}

export async function loadMonitors() {
  state.monitorList = [];
  try {
    const list = await invoke('list_monitors');
    state.monitorList = (Array.isArray(list) ? list : []).map((m, i) => ({ ...m, label: monitorLabel(m, i) }));
  } catch (e) {
    logFailure('list_monitors:', e);
  }
  const list = state.monitorList;
  const row = byId('monitor-row');
  if (list.length <= 1) {
    row.classList.add('hidden');
    state.monitorIndex = 0;
    buildFrameRateButtons();
    return;
  }
  row.classList.remove('hidden');
  const text = stored('ondararec.monitor');
  const n = text !== null && /^\d+$/.test(text.trim()) ? Number(text) : NaN;
  let index = Number.isInteger(n) && n >= 0 && n < list.length ? n : list.findIndex((m) => m.primary);
  if (index < 0) index = 0;
  const box = byId('monitors');
  box.replaceChildren();
  list.forEach((m, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'seg';
    b.textContent = m.label;
    b.title = `${m.gpu} · ${m.w}×${m.h}`;
    b.addEventListener('click', () => {
      if (state.recording) return;
      selectMonitor(i);
      flashMonitor(m);
    });
    box.append(b);
  });
  selectMonitor(index);
}

// ---- monitor flash ----

let flashTimer = null;

export async function flashMonitor(m) {
  if (state.recording) return;
  try {
    const overlay = await findWindow('overlay');
    if (!overlay) return;
    await overlay.setPosition(new PhysicalPosition(m.x, m.y));
    await overlay.setSize(new PhysicalSize(m.w, m.h));
    await overlay.setIgnoreCursorEvents(true);
    await overlay.setAlwaysOnTop(true);
    await overlay.show();
    clearTimeout(flashTimer);
    flashTimer = setTimeout(() => {
      flashTimer = null;
      overlay.hide().catch(() => {});
    }, FLASH_MS);
  } catch (e) {
    logFailure('moldura do monitor:', e);
  }
}

export async function hideMonitorFlash() {
  clearTimeout(flashTimer);
  flashTimer = null;
  try {
    const overlay = await findWindow('overlay');
    if (overlay) await overlay.hide();
  } catch {
    // the frame goes away with the main window anyway
  }
}

// ---- cursor mode ----

export function setCursorMode(on) {
  state.customCursor = on;
  store('ondararec.cursor', on ? '1' : '0');
  markActive(byId('cursor-mode'), 'smooth', on ? '1' : '0');
  byId('custom-section').classList.toggle('disabled', !on);
  byId('cursor-mode-note').classList.toggle('hidden', on);
  notify('cursor-view-changed');
}

// ---- audio ----

export function meterPercent(v) {
  if (!(v > 0.0005)) return 0;
  const p = ((20 * Math.log10(v) + 60) / 60) * 100;
  return Math.min(100, Math.max(0, p));
}

export function refreshMetering() {
  const a = state.audioChoice;
  const mic = !state.recording && (a === 'mic' || a === 'both');
  const system = !state.recording && (a === 'sys' || a === 'both');
  byId('audio-meters').classList.toggle('hidden', !mic && !system);
  byId('meter-mic-row').classList.toggle('off', !mic);
  byId('meter-sys-row').classList.toggle('off', !system);
  if (!mic && !system) {
    meterLevels.mic = 0;
    meterLevels.sys = 0;
    showMeterLevels();
  }
  return invoke('audio_monitor', { mic, system }).catch((e) => logFailure('audio_monitor:', e));
}

export function setAudioChoice(a) {
  state.audioChoice = a;
  store('ondararec.audio', a);
  markActive(byId('audio-mode'), 'audio', a);
  refreshMetering();
}

// Each move of the bars costs a frame of the window (the web view's and then the
// program's). The program sends a peak every METER_MS at most, and only when a bar would
// move; the bars are still drawn at most every METER_MS, each time with the loudest peak
// since the one before (no peak is missed), only when a bar moves by a visible step, and as
// a scale of the fill's own layer (no layout, nothing else of the page repainted). A timer,
// not an animation frame: a frame request keeps the engine's display clock ticking at the
// display's rate between the drawings.
const METER_MS = 100;
const METER_STEP = 0.5; // percent of the track: about a pixel of the bar
const meterLevels = { mic: 0, sys: 0 };
const meterShown = { mic: -1, sys: -1 };
let meterPending = false;
let meterDrawnAt = -Infinity;

function drawMeters() {
  meterPending = false;
  meterDrawnAt = performance.now();
  showMeterLevels();
}

function showMeterLevels() {
  for (const key of /** @type {const} */ (['mic', 'sys'])) {
    const p = Math.round(meterPercent(meterLevels[key]) / METER_STEP) * METER_STEP;
    meterLevels[key] = 0;
    if (p === meterShown[key]) continue;
    meterShown[key] = p;
    const fill = byId(`meter-${key}`);
    fill.style.transform = `scaleX(${p / 100})`;
    fill.dataset.level = String(p);
  }
}

export function onAudioLevel(payload) {
  const [mic, sys] = Array.isArray(payload) ? payload : [0, 0];
  meterLevels.mic = Math.max(meterLevels.mic, Number(mic) || 0);
  meterLevels.sys = Math.max(meterLevels.sys, Number(sys) || 0);
  if (meterPending) return;
  meterPending = true;
  const wait = Math.max(0, meterDrawnAt + METER_MS - performance.now());
  setTimeout(drawMeters, wait);
}

// ---- live preview ----

let previewInFlight = false;

// The stage shows the live picture only while no take, recording, sheet or picker takes it.
function previewWanted() {
  if (document.hidden || state.recording || state.starting || state.activeTake) return false;
  return !(openSheetName() || isNoticeOpen() || state.regionArmed || state.chooserOpen);
}

export async function refreshPreview() {
  if (previewInFlight || !previewWanted()) return;
  const m = chosenMonitor();
  if (!m) return;
  previewInFlight = true;
  try {
    if (!(await getCurrentWindow().isVisible())) return;
    const url = await invoke('monitor_preview', { x: m.x, y: m.y, w: m.w, h: m.h, larg: PREVIEW_WIDTH });
    // A take chosen, or another monitor, while the picture was being made: it is stale.
    if (!previewWanted() || chosenMonitor() !== m) return;
    if (typeof url === 'string') /** @type {HTMLImageElement} */ (byId('live-img')).src = url;
    byId('live-label').textContent = `prévia ao vivo · ${m.label}`;
  } catch {
    // the last picture stays
  } finally {
    previewInFlight = false;
  }
}

// Wiring while the page script is evaluated.
export function initSetup() {
  for (const b of byId('cursor-mode').querySelectorAll('[data-smooth]')) {
    b.addEventListener('click', () => {
      if (!state.recording) setCursorMode(/** @type {HTMLElement} */ (b).dataset.smooth === '1');
    });
  }
  for (const b of byId('audio-mode').querySelectorAll('[data-audio]')) {
    b.addEventListener('click', () => {
      if (!state.recording) setAudioChoice(/** @type {HTMLElement} */ (b).dataset.audio);
    });
  }
  byId('dir-open').addEventListener('click', () => {
    if (state.outDir) invoke('open_folder', { dir: state.outDir }).catch((e) => logFailure('open_folder:', e));
    else chooseOutputFolder();
  });
  byId('dir-choose').addEventListener('click', () => chooseOutputFolder());
  setInterval(refreshPreview, 1000);
}
