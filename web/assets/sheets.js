// The main page's two sheets, Cursor and Atalhos, that slide over the record screen;
// at most one is open.
import { byId, state } from '/assets/page-state.js';
import { notify } from '/assets/page-events.js';
import { setStatus } from '/assets/status-line.js';

const SHEETS = { cursor: 'view-cursor', atalhos: 'view-atalhos' };

export function openSheetName() {
  for (const [name, id] of Object.entries(SHEETS)) if (byId(id).classList.contains('open')) return name;
  return null;
}

/**
 * @param {'cursor' | 'atalhos' | null} name
 * @param {boolean} [afterRecording]
 */
export function openSheet(name, afterRecording = false) {
  const cursorSheet = byId('view-cursor');
  const leavingAfterRecording = name !== 'cursor' && cursorSheet.classList.contains('pos-gravacao');
  for (const [n, id] of Object.entries(SHEETS)) {
    const el = byId(id);
    el.classList.toggle('open', n === name);
    el.setAttribute('aria-hidden', n === name ? 'false' : 'true');
  }
  const post = name === 'cursor' && afterRecording;
  cursorSheet.classList.toggle('pos-gravacao', post);
  byId('cursor-sheet-title').textContent = post ? 'Gravação salva. Revise o cursor e exporte' : 'Cursor';
  if (leavingAfterRecording && state.activeTake && !state.exporting) {
    setStatus('Salvo. Exporte quando quiser.', state.activeTake);
    const exportBtn = document.getElementById('export-btn');
    if (exportBtn) pulse(exportBtn);
  }
  notify('cursor-view-changed');
}

function pulse(el) {
  el.classList.remove('pulsa');
  void el.offsetWidth; // recompute the style so that the animation starts again
  el.classList.add('pulsa');
  el.addEventListener('animationend', () => el.classList.remove('pulsa'), { once: true });
}

/** @param {() => unknown} startExport */
export function wireSheetExport(startExport) {
  byId('sheet-animar').addEventListener('click', () => {
    openSheet(null);
    startExport();
  });
}

// Wiring done while the page script is evaluated.
export function initSheets() {
  for (const b of document.querySelectorAll('[data-sheet]')) {
    b.addEventListener('click', () => {
      const name = /** @type {'cursor' | 'atalhos'} */ (/** @type {HTMLElement} */ (b).dataset.sheet);
      if (openSheetName() !== name) openSheet(name);
    });
  }
  for (const b of document.querySelectorAll('[data-sheet-close]')) b.addEventListener('click', () => openSheet(null));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && openSheetName()) openSheet(null);
  });
}
