// The three global shortcuts and the Atalhos sheet.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { ops, provide } from '/assets/shell.js';

export async function registerShortcut(_key) {
  return false;
}

export function refreshShortcutLabels() {
  ops.refreshRecordButton();
}

// Wiring while the page script is evaluated (capture keys, the sheet's buttons).
export function initShortcuts() {}

provide({ registerShortcut, refreshShortcutLabels });
