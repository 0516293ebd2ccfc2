// The main page's status line: one sentence, its tooltip the whole text or a path.
import { byId } from '/assets/page-state-wROaRICZ.js';

export function setStatus(text, tooltip) {
  const el = byId('status');
  el.textContent = text;
  el.title = tooltip ?? text;
}
