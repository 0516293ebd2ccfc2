// The looping cursor rehearsal of the Cursor sheet.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { provide } from '/assets/shell-IYDCki2e.js';

export function restartRehearsal() {}

export function initRehearsal() {}

provide({ restartRehearsal });
