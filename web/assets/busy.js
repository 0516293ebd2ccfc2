// The busy predicate: whether anything runs that an update must not cut short.
import { state } from '/assets/page-state.js';
import { findWindow } from '/assets/main-window.js';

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

// A recording that is still starting counts: the native side already runs its ffmpeg.
export async function isBusy() {
  if (state.recording || state.starting || state.stopping || state.exporting || state.busyOps > 0) return true;
  for (const label of ['editor', 'chooser', 'region-picker']) {
    const w = await findWindow(label);
    if (w && (await w.isVisible())) return true;
  }
  return false;
}
