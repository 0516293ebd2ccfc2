// The update notice: scheduled checks, the update card and the version popup.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { provide } from '/assets/shell.js';

export function startUpdateNotice(_options) {}

export async function updateNoticeTick() {}

export async function checkForUpdate() {
  return 'nada';
}

export async function startInstall(_silencioso) {}

provide({ startUpdateNotice, updateNoticeTick });
