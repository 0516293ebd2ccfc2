// The Cursor sheet's style controls and the cursor preferences sent to the export.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { provide } from '/assets/shell-IYDCki2e.js';

export const DEFAULT_CURSOR_PREFS = Object.freeze({
  shape: 0, color: '#fafafc', outline: true, shadow: true, clickStyle: 1,
  smoothTime: 0.12, doubleFps: true, motionEngine: 2, cursorLeadMs: 0,
});

export function loadCursorPrefs() {
  return { ...DEFAULT_CURSOR_PREFS };
}

export const cursorPrefs = loadCursorPrefs();

export function saveCursorPrefs() {}

export function refreshCursorSheet() {}

// Builds the swatches, wires the controls and shows the preferences.
export function initCursorSheet() {
  refreshCursorSheet();
}

provide({ refreshCursorSheet });
