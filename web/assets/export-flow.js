// The export of the active take, its marks and the editor conversation.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { provide } from '/assets/shell.js';

export function trimSelection() {
  return null;
}

export function refreshExportButton() {}

export function resetMarks() {}

export async function openEditor() {}

export function showMarks() {}

export async function startExport() {}

export function onExportProgress(_percent) {}

// Wiring while the page script is evaluated ("editor-ready", "editor-apply", buttons).
export function initExportFlow() {}

provide({ refreshExportButton, resetMarks, startExport, onExportProgress });
