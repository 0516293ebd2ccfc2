// The stage, the active take row and the history of recent takes.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { ops, provide, state } from '/assets/shell-IYDCki2e.js';

export function fileNameOf(path) {
  const last = String(path).split(/[\\/]/).pop();
  return last || String(path);
}

export function durationText(ms) {
  const s = Math.round(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

export function selectTake(path) {
  state.activeTake = path ?? null;
  ops.refreshTakes();
  ops.refreshRecordButton();
}

export async function refreshTakes() {}

export function showPendingTake(_path) {}

export function offerRemux(_path) {}

export function updateStage() {}

export function initTakes() {}

provide({ selectTake, refreshTakes, showPendingTake, offerRemux, updateStage });
