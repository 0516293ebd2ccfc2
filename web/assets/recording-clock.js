// The main page's hidden recording clock: the seconds since the take began, as mm:ss.
import { byId } from '/assets/page-state.js';

let clockTimer = null;

export function clockText(seconds) {
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
}

export function startClock() {
  const start = Date.now();
  const el = byId('timer');
  el.textContent = '00:00';
  clearInterval(clockTimer);
  clockTimer = setInterval(() => {
    el.textContent = clockText(Math.floor((Date.now() - start) / 1000));
  }, 1000);
}

export function stopClock() {
  clearInterval(clockTimer);
  clockTimer = null;
}
