// The main page's own window, and the handles of the other windows it drives.
import { getCurrentWindow, Window } from '/assets/window-owV28ouo.js';
import { logFailure } from '/assets/page-state-wROaRICZ.js';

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
/** @returns {Promise<import('/assets/window-owV28ouo.js').OndaraWindow | null>} */
export async function findWindow(label) {
  if (windowHandles.has(label)) return windowHandles.get(label);
  const w = await Window.getByLabel(label);
  if (w) windowHandles.set(label, w);
  return w;
}
