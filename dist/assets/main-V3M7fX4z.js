// The main page: every module wires itself while this script is evaluated, then the
// start-up sequence runs once.
import { invoke } from '/assets/core-TBxLWym6.js';
import { getVersion } from '/assets/app-QybWiLxv.js';
import { listen } from '/assets/event-MXkxvsTI.js';
import { initCursorSheet } from '/assets/cursor-sheet-DUxJ1FqC.js';
import { initExportFlow } from '/assets/export-flow-1lZsq09g.js';
import { initRecordFlow } from '/assets/record-flow-XN8iwx2C.js';
import { initRecoveryCard } from '/assets/recovery-card-US8Qj3se.js';
import { initRehearsal } from '/assets/rehearsal-LyaiVBmD.js';
import {
  byId, initShell, isBusy, logFailure, ops, state, wireAutoDel, wireSheetExport,
} from '/assets/shell-bJ8tfSJf.js';
import { initSetup, loadMonitors, refreshFolderRow, setAudioChoice, setCursorMode } from '/assets/setup-DixFRCBs.js';
import { initShortcuts } from '/assets/shortcuts-fe43EdQe.js';
import { initTakes } from '/assets/takes-lItkLiBc.js';
import { initTargets } from '/assets/targets-g7wZmYUB.js';
import '/assets/update-notice-4nnm7zGK.js';
import { fitPageTexts } from '/assets/platform-7HS0Pvox.js';

function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export async function initMainPage() {
  getVersion()
    .then((v) => { byId('app-version').textContent = `v${v}`; })
    .catch(() => {});
  initCursorSheet();
  setCursorMode(stored('ondararec.cursor') !== '0');
  setAudioChoice(stored('ondararec.audio') ?? 'none');
  await ops.excludeOverlays();
  await loadMonitors();
  byId('record-btn').title = `Gravar (${state.hkRec})`;
  ops.refreshRecordButton();
  wireAutoDel();
  wireSheetExport();
  /** @type {[string, (payload: any) => void][]} */
  const listeners = [
    ['audio-level', (p) => ops.onAudioLevel(p)],
    ['export-progress', (p) => ops.onExportProgress(p)],
    ['mux-failed', (p) => ops.offerRemux(p)],
    ['captura-caiu', (p) => ops.onCaptureDrop(p)],
    ['tray-stop', () => ops.onTrayStop()],
    ['rec-pause', () => ops.onRecPause()],
    ['rec-resume', () => ops.onRecResume()],
    ['rec-stop-request', () => ops.onRecStopRequest()],
    ['region-picked', (p) => ops.onRegionPicked(p)],
    ['region-cancel', () => ops.onRegionCancel()],
  ];
  for (const [event, handle] of listeners) await listen(event, (e) => handle(e.payload));
  for (const key of /** @type {const} */ (['rec', 'zoom', 'holo'])) await ops.registerShortcut(key);
  ops.refreshShortcutLabels();
  const versao = await getVersion().catch(() => '');
  ops.startUpdateNotice({ nomeApp: 'OndaraRec', versao, ocupado: isBusy, topo: 62 });
  const dir = stored('ondararec.dir');
  if (dir) {
    state.outDir = dir;
  } else {
    try {
      state.outDir = (await invoke('default_dir')) ?? '';
    } catch (e) {
      logFailure('default_dir:', e);
      state.outDir = '';
    }
  }
  await refreshFolderRow().catch((e) => logFailure('pasta:', e));
  revealPage();
  ops.refreshTakes();
  ops.scanOrphans();
}

// The page is shown settled, or after a while in any case: a step that hangs must not
// keep the window blank.
const REVEAL_LATEST_MS = 3000;
function revealPage() {
  document.body.classList.remove('iniciando');
}
setTimeout(revealPage, REVEAL_LATEST_MS);

fitPageTexts();
initShell();
initSetup();
initTakes();
initRecoveryCard();
initRehearsal();
initExportFlow();
initRecordFlow();
initTargets();
initShortcuts();
initMainPage()
  .catch((e) => logFailure('início da página:', e))
  .finally(revealPage);
