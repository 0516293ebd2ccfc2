// The chooser and region-picker windows, and the border and timer over a recording.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { invoke } from '/assets/core.js';
import { logFailure, provide } from '/assets/shell.js';

export async function openChooser() {}
export async function hideChooser() {}
export async function armRegionPicker() {}
export async function cancelRegionPicker() {}

// Keeps the border and the timer out of every screen capture.
export async function excludeOverlays() {
  for (const label of ['rec-border', 'rec-timer']) {
    await invoke('exclude_from_capture', { label }).catch((e) => logFailure('exclude_from_capture:', e));
  }
}

export async function placeRecordingOverlays(_rect, _isWindow) {}
export async function sendZoomState(_result) {}
export async function lowerRecordingOverlays() {}

export function onRegionPicked(_region) {}
export function onRegionCancel() {}

// Wiring while the page script is evaluated ("chooser-pick", "chooser-janela").
export function initTargets() {}

provide({ excludeOverlays, onRegionPicked, onRegionCancel });
