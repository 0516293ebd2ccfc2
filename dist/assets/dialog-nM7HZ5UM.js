// Page API: the native file dialog. Resolves with the chosen path (a list with
// `multiple`), or null when the user cancels.
import { bridge } from '/assets/core-TBxLWym6.js';

export function open(options = {}) {
  return bridge().dialog.open(options);
}
