// The windows around a recording. `target-windows`: the chooser and the region picker
// over the chosen monitor, armed with page events, their answers turned into starts.
// `rec-overlays`: the border and the timer kept out of the capture, placed on the
// recorded area at a start, told of zooms, lowered at the stop. All positions and sizes
// are physical desktop pixels, as list_monitors gives them.
import { emit, invoke, listen } from '/assets/event-MXkxvsTI.js';
import { PhysicalPosition, PhysicalSize } from '/assets/window-owV28ouo.js';
import { chosenMonitor } from '/assets/setup-NCl9SbWS.js';
import { logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { findWindow, hideMainWindow, showMainWindow } from '/assets/main-window-WlIUuLil.js';
import { getCurrentWindow } from '/assets/window-owV28ouo.js';

const TIMER_POS_KEY = 'ondararec.timerpos';
const TIMER_GAP = 16;

/** @typedef {{ x: number, y: number, w: number, h: number }} Rect */

// Moves a window onto a rectangle of the desktop.
async function cover(w, r) {
  await w.setPosition(new PhysicalPosition(r.x, r.y));
  await w.setSize(new PhysicalSize(r.w, r.h));
}

// The record flow's start, handed in by the page when it wires this module.
/** @type {(region: Rect | null, janela: object | null) => unknown} */
let beginRecording = () => {
  throw new Error('initTargets não foi chamada');
};

const wholeMonitor = () => beginRecording(null, null);

// ---- the chooser ----

export async function openChooser() {
  const w = await findWindow('chooser').catch(() => null);
  const m = chosenMonitor();
  if (!w || !m) return wholeMonitor();
  try {
    state.chooserOpen = true;
    await emit('chooser-arm', {});
    await cover(w, m);
    await w.show();
    await w.setFocus();
  } catch (e) {
    logFailure('seletor:', e);
    state.chooserOpen = false;
    return wholeMonitor();
  }
  return undefined;
}

export async function hideChooser() {
  state.chooserOpen = false;
  try {
    const w = await findWindow('chooser');
    if (w) await w.hide();
  } catch {
    // already gone from the screen
  }
}

function onChooserPick(choice) {
  state.chooserOpen = false;
  if (choice === 'full') wholeMonitor();
  else if (choice === 'region') armRegionPicker();
}

function onChooserWindow(janela) {
  state.chooserOpen = false;
  beginRecording(null, janela);
}

// ---- the region picker ----

export async function armRegionPicker() {
  const w = await findWindow('region-picker').catch(() => null);
  const m = chosenMonitor();
  if (!w || !m) return wholeMonitor();
  try {
    state.regionArmed = true;
    await hideMainWindow();
    await cover(w, m);
    await w.show();
    await w.setFocus();
    await emit('region-pick-arm', { w: m.w, h: m.h });
  } catch (e) {
    logFailure('seletor de região:', e);
    state.regionArmed = false;
    await getCurrentWindow().show().catch(() => {});
  }
  return undefined;
}

async function hidePicker() {
  try {
    const w = await findWindow('region-picker');
    if (w) await w.hide();
  } catch {
    // already gone from the screen
  }
}

export async function cancelRegionPicker() {
  state.regionArmed = false;
  await hidePicker();
  await showMainWindow();
}

// A rectangle counts only while the picker is armed: one drawn after the record button
// gave up the choice starts nothing.
export async function onRegionPicked(region) {
  if (!state.regionArmed) return;
  state.regionArmed = false;
  await hidePicker();
  beginRecording(region, null);
}

export function onRegionCancel() {
  if (state.regionArmed) cancelRegionPicker();
}

// ---- the recording overlays ----

export async function excludeOverlays() {
  for (const label of ['rec-border', 'rec-timer']) {
    await invoke('exclude_from_capture', { label }).catch((e) => logFailure('exclude_from_capture:', e));
  }
}

function rememberedTimerPos() {
  try {
    const p = JSON.parse(localStorage.getItem(TIMER_POS_KEY));
    return p && Number.isFinite(p.x) && Number.isFinite(p.y) ? { x: p.x, y: p.y } : null;
  } catch {
    return null;
  }
}

/**
 * Where the timer goes: where the user last dragged it, kept whole on the monitor that
 * holds its middle; else centred on the recorded area, 16 pixels below its top edge.
 * @param {Rect} area
 * @param {{ width: number, height: number }} size
 * @param {{ x: number, y: number } | null} remembered
 * @param {Rect[]} monitors
 */
export function timerPlacement(area, size, remembered, monitors) {
  if (remembered) {
    const cx = remembered.x + size.width / 2;
    const cy = remembered.y + size.height / 2;
    const m = monitors.find((o) => cx >= o.x && cx < o.x + o.w && cy >= o.y && cy < o.y + o.h);
    if (m) {
      const clamp = (v, lo, len, span) => Math.max(lo, Math.min(v, lo + span - len));
      return { x: clamp(remembered.x, m.x, size.width, m.w), y: clamp(remembered.y, m.y, size.height, m.h) };
    }
  }
  return { x: Math.round(area.x + (area.w - size.width) / 2), y: area.y + TIMER_GAP };
}

// Each placement and each lowering takes a new number: a placement whose number is no
// longer the latest was overtaken by a stop and shows nothing more.
let overlayTurn = 0;

/**
 * @param {Rect} rect
 * @param {boolean} isWindow
 * @returns {Promise<boolean>} whether the placement ran to its end (no stop overtook it)
 */
export async function placeRecordingOverlays(rect, isWindow) {
  const turn = ++overlayTurn;
  const current = () => turn === overlayTurn;
  try {
    await excludeOverlays();
    const border = await findWindow('rec-border');
    if (border && !isWindow && current()) {
      await cover(border, rect);
      await border.setIgnoreCursorEvents(true);
      if (current()) await border.show();
    }
    const timer = await findWindow('rec-timer');
    if (timer && current()) {
      try {
        const size = await timer.outerSize();
        const at = timerPlacement(rect, size, rememberedTimerPos(), state.monitorList);
        await timer.setPosition(new PhysicalPosition(at.x, at.y));
      } catch (e) {
        logFailure('lugar do cronômetro:', e);
      }
      if (current()) await timer.show();
    }
    if (!current()) return false;
    await excludeOverlays();
    if (!current()) return false;
    await emit('rec-start');
    return current();
  } catch (e) {
    logFailure('sobreposições da gravação:', e);
    return false;
  }
}

/** @param {{ open: boolean, fx: number, fy: number }} result */
export async function sendZoomState(result) {
  await emit('zoom-state', { open: result.open, fx: result.fx, fy: result.fy }).catch((e) => logFailure('zoom-state:', e));
}

export async function lowerRecordingOverlays() {
  overlayTurn += 1;
  try {
    await emit('rec-stop');
    const border = await findWindow('rec-border');
    if (border) await border.hide();
    const timer = await findWindow('rec-timer');
    if (timer) await timer.hide();
  } catch (e) {
    logFailure('sobreposições da gravação:', e);
  }
}

// Listeners for the life of the page; the picker's two are registered by the start-up.
/** @param {{ beginRecording: (region: Rect | null, janela: object | null) => unknown }} wiring */
export function initTargets(wiring) {
  beginRecording = wiring.beginRecording;
  listen('chooser-pick', (e) => onChooserPick(e.payload)).catch((e) => logFailure('chooser-pick:', e));
  listen('chooser-janela', (e) => onChooserWindow(e.payload)).catch((e) => logFailure('chooser-janela:', e));
}
