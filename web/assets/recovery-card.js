// The card that offers to rebuild an interrupted recording.
// (Still to be written: this is the module's outline, so the page runs meanwhile.)
import { provide } from '/assets/shell.js';

export async function scanOrphans() {}

export function initRecoveryCard() {}

provide({ scanOrphans });
