// Page API: the application's own facts.
import { bridge } from '/assets/core-TBxLWym6.js';

export function getVersion() {
  return bridge().app.getVersion();
}
