// The switch that deletes the raw take once its export is saved; the choice is kept.
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';

function showAutoDel() {
  const t = byId('autodel-toggle');
  t.classList.toggle('on', state.autoDelRaw);
  t.setAttribute('aria-checked', state.autoDelRaw ? 'true' : 'false');
}

export function wireAutoDel() {
  showAutoDel();
  byId('autodel-toggle').addEventListener('click', () => {
    state.autoDelRaw = !state.autoDelRaw;
    try {
      localStorage.setItem('ondararec.autoDelRaw', state.autoDelRaw ? '1' : '0');
    } catch (e) {
      logFailure('guardar a preferência:', e);
    }
    showAutoDel();
  });
}
