// The main page's page-wide state, and the two helpers every main-page module uses
// with it: the element lookup and the console note for failures that do not concern
// the user. Most main-page modules build on this one.

/**
 * @typedef {'cursor' | 'zoom' | 'trim'} ExportMode
 * @typedef {{ adapter: number, output: number, x: number, y: number, w: number, h: number,
 *             primary: boolean, gpu: string, hz: number, label: string }} MonitorEntry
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
