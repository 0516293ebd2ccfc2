// The card that offers to rebuild a recording that a crash or a power loss interrupted,
// from the segment files it left in the output folder.
import { invoke } from '/assets/core-TBxLWym6.js';
import { byId, logFailure, provide, setStatus, state, trackBusy } from '/assets/shell-bJ8tfSJf.js';
import { fileNameOf, modeOfTake, selectTake } from '/assets/takes-aQSfbnuo.js';

const $ = byId;

/** @type {{base: string, name: string, segments: number, size_mb: number} | null} */
let orphan = null;

export async function scanOrphans() {
  if (!state.outDir || state.recording) return;
  let found;
  try {
    found = await invoke('find_orphans', { dir: state.outDir });
  } catch (e) {
    logFailure('find_orphans:', e);
    return;
  }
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
  state.exportMode = await modeOfTake(path);
  selectTake(path);
  scanOrphans();
}

export function initRecoveryCard() {
  $('recover-btn').addEventListener('click', recover);
  $('recover-dismiss').addEventListener('click', () => $('recover-card').classList.add('hidden'));
}

provide({ scanOrphans });
