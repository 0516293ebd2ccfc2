// Page API: the application's own facts.
import { bridge } from '/assets/core.js';

export function getVersion() {
  return bridge().app.getVersion();
}
