// The record button and the road of one recording, from the start to the stop.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { byId, provide, state } from '/assets/shell-IYDCki2e.js';

export async function recordAction() {}

export async function beginRecording(_region = null, _janela = null) {}

export async function endRecording() {}

export function refreshRecordButton() {
  const btn = byId('record-btn');
  btn.title = state.recording ? 'Parar gravação' : `Gravar (${state.hkRec})`;
  byId('record-label').textContent = state.recording ? 'Parar' : 'Gravar';
  byId('action-hint').textContent = state.hkRec;
}

export function hideTakeRow() {}

export function onTrayStop() {}
export function onRecPause() {}
export function onRecResume() {}
export function onRecStopRequest() {}
export function onCaptureDrop(_text) {}

// Wiring while the page script is evaluated (the record button).
export function initRecordFlow() {}

provide({
  recordAction, refreshRecordButton, hideTakeRow, onTrayStop, onRecPause, onRecResume, onRecStopRequest,
  onCaptureDrop,
});
