// The card that offers to rebuild a recording that a crash or a power loss interrupted,
// from the segment files it left in the output folder.
import { invoke } from '/assets/core-TBxLWym6.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { setStatus } from '/assets/status-line-2FaLKPNn.js';
import { trackBusy } from '/assets/busy-YdLs402e.js';
import { fileNameOf, modeOfTake, selectTake } from '/assets/takes-j6WgYxdx.js';

const $ = byId;

/** @type {{base: string, name: string, segments: number, size_mb: number} | null} */
let orphan = null;

// Each scan takes a new number: an answer that a later scan overtook is stale.
let scanTurn = 0;

export async function scanOrphans() {
  if (!state.outDir || state.recording) return;
  const turn = ++scanTurn;
  const dir = state.outDir;
  let found;
  try {
    found = await invoke('find_orphans', { dir });
  } catch (e) {
    logFailure('find_orphans:', e);
    return;
  }
  // Another folder chosen, a later scan, or a recording started meanwhile (whose own
  // segments are no orphans): the answer tells nothing about the card now.
  if (turn !== scanTurn || dir !== state.outDir || state.recording || state.starting) return;
  orphan = Array.isArray(found) && found.length ? found[0] : null;
  const card = $('recover-card');
  if (!orphan) {
    card.classList.add('hidden');
    return;
  }
  const info = $('recover-info');
  info.textContent = `${orphan.name} · ${Math.round(Number(orphan.size_mb))} MB`;
  info.title = orphan.base;
  card.classList.remove('hidden');
}

async function recover() {
  if (!orphan || state.exporting) return;
  const picked = state.activeTake;
  const btn = /** @type {HTMLButtonElement} */ ($('recover-btn'));
  btn.disabled = true;
  btn.textContent = 'Recuperando…';
  let path;
  try {
    path = await trackBusy(invoke('recover_orphan', { base: orphan.base }));
  } catch (e) {
    setStatus(`Falha ao recuperar: ${e}`);
    return;
  } finally {
    btn.disabled = false;
    btn.textContent = 'Recuperar';
  }
  $('recover-card').classList.add('hidden');
  setStatus(`Recuperado: ${fileNameOf(path)}`, path);
  // A rebuilt video has no track file of its own, unless one lies beside it.
  const mode = await modeOfTake(path);
  // A take picked, an export or a recording begun while the video was rebuilt keeps the row.
  if (state.activeTake === picked && !state.exporting && !state.recording && !state.starting) {
    state.exportMode = mode;
    selectTake(path);
  }
  scanOrphans();
}

export function initRecoveryCard() {
  $('recover-btn').addEventListener('click', recover);
  $('recover-dismiss').addEventListener('click', () => $('recover-card').classList.add('hidden'));
}
