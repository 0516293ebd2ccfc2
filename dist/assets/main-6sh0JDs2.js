// The main page: every module wires itself while this script is evaluated, then the
// start-up sequence runs once. The calls a lower module makes upwards (start an export,
// start a recording) are handed to it here.
import { invoke } from '/assets/core-TBxLWym6.js';
import { getVersion } from '/assets/app-QybWiLxv.js';
import { listen } from '/assets/event-MXkxvsTI.js';
import { initCursorSheet } from '/assets/cursor-sheet-4mHylUbk.js';
import { initExportFlow, onExportProgress, startExport } from '/assets/export-flow-cbFKVgjH.js';
import {
  beginRecording, initRecordFlow, onCaptureDrop, onRecPause, onRecResume, onRecStopRequest, onTrayStop,
  refreshRecordButton,
} from '/assets/record-flow-6F8yfl5E.js';
import { initRecoveryCard, scanOrphans } from '/assets/recovery-card-Pm6qyhAT.js';
import { initRehearsal } from '/assets/rehearsal-AlY0tEKm.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { initNotice } from '/assets/notice-QtFjlkOz.js';
import { initSheets, wireSheetExport } from '/assets/sheets-PyihbSVO.js';
import { isBusy } from '/assets/busy-YdLs402e.js';
import { wireAutoDel } from '/assets/autodel-switch-tjxmyR9c.js';
import {
  initSetup, loadMonitors, onAudioLevel, refreshFolderRow, setAudioChoice, setCursorMode,
} from '/assets/setup-NCl9SbWS.js';
import { initShortcuts, refreshShortcutLabels, registerShortcut } from '/assets/shortcuts-phIbwiO6.js';
import { initTakes, offerRemux, refreshTakes } from '/assets/takes-j6WgYxdx.js';
import { excludeOverlays, initTargets, onRegionCancel, onRegionPicked } from '/assets/targets-Ux4opW3f.js';
import { startUpdateNotice } from '/assets/update-notice-FU55E5oB.js';
import { fitPageTexts } from '/assets/platform-n9CaWGg1.js';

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
  await excludeOverlays();
  await loadMonitors();
  byId('record-btn').title = `Gravar (${state.hkRec})`;
  refreshRecordButton();
  wireAutoDel();
  wireSheetExport(startExport);
  /** @type {[string, (payload: any) => void][]} */
  const listeners = [
    ['audio-level', onAudioLevel],
    ['export-progress', onExportProgress],
    ['mux-failed', offerRemux],
    ['captura-caiu', onCaptureDrop],
    ['tray-stop', onTrayStop],
    ['rec-pause', onRecPause],
    ['rec-resume', onRecResume],
    ['rec-stop-request', onRecStopRequest],
    ['region-picked', onRegionPicked],
    ['region-cancel', onRegionCancel],
  ];
  for (const [event, handle] of listeners) await listen(event, (e) => handle(e.payload));
  for (const key of /** @type {const} */ (['rec', 'zoom', 'holo'])) await registerShortcut(key);
  refreshShortcutLabels();
  const versao = await getVersion().catch(() => '');
  startUpdateNotice({ nomeApp: 'OndaraRec', versao, ocupado: isBusy, topo: 62 });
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
  refreshTakes();
  scanOrphans();
}

// The page is shown settled, or after a while in any case: a step that hangs must not
// keep the window blank.
const REVEAL_LATEST_MS = 3000;
function revealPage() {
  document.body.classList.remove('iniciando');
}
setTimeout(revealPage, REVEAL_LATEST_MS);

fitPageTexts();
initSheets();
initNotice();
initSetup();
initTakes();
initRecoveryCard();
initRehearsal();
initExportFlow();
initRecordFlow();
initTargets({ beginRecording });
initShortcuts();
initMainPage()
  .catch((e) => logFailure('início da página:', e))
  .finally(() => {
    revealPage();
    // Whoever drives the page (the page tests) reads here that the start-up has ended.
    document.body.dataset.startupDone = '';
  });
