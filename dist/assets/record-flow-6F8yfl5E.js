// The record button and the road of one recording, from the start to the stop: the
// checks before it, the take's name, start_recording with the setup's choices, the
// overlays, pause and resume from the timer, the stop and what follows it by the
// take's mode.
import { emit, invoke, listen } from '/assets/event-MXkxvsTI.js';
import { startExport } from '/assets/export-flow-cbFKVgjH.js';
import { onPageEvent } from '/assets/page-events-OxSEPhtx.js';
import { scanOrphans } from '/assets/recovery-card-Pm6qyhAT.js';
import {
  chooseOutputFolder, chosenMonitor, folderProblem, hideMonitorFlash, monitorLabel, refreshMetering,
} from '/assets/setup-NCl9SbWS.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { setStatus } from '/assets/status-line-2FaLKPNn.js';
import { showNotice } from '/assets/notice-QtFjlkOz.js';
import { openSheet } from '/assets/sheets-PyihbSVO.js';
import { hideMainWindow, showMainWindow } from '/assets/main-window-WlIUuLil.js';
import { startClock, stopClock } from '/assets/recording-clock-1mjx3Zx9.js';
import {
  fileNameOf, listedTakeNames, refreshTakes, selectTake, showPendingTake, updateStage,
} from '/assets/takes-j6WgYxdx.js';
import {
  cancelRegionPicker, hideChooser, lowerRecordingOverlays, openChooser, placeRecordingOverlays,
} from '/assets/targets-Ux4opW3f.js';
import { updateNoticeTick } from '/assets/update-notice-FU55E5oB.js';

const FOLDER_WORDS = /pasta|directory|denied|permission|No such file|not found|acesso/i;
// start_recording never writes over what is there; the take then takes the next free name.
const NAME_TAKEN = 'Já existe um arquivo ou pasta com o nome dessa gravação';
const MAX_NAME_TRIES = 50;

const two = (n) => String(n).padStart(2, '0');

// "OndaraRec {YYYY}-{MM}-{DD} {HH}{mm}{ss}.mp4", local time; the n-th take of one second
// (n > 1) gets " (n)" before ".mp4".
export function takeFileName(d = new Date(), n = 1) {
  return `OndaraRec ${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} `
    + `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}${n > 1 ? ` (${n})` : ''}.mp4`;
}

// The first name of that second that the listed takes do not hold, from the n-th on.
function freeTakeName(d, n) {
  const taken = listedTakeNames();
  while (taken.has(takeFileName(d, n))) n += 1;
  return n;
}

// The folder without its trailing separators, then the name, joined with the folder's
// own separator ("\" on Windows; a Linux folder has only "/").
export function takePath(dir, name) {
  const sep = dir.includes('\\') || !dir.includes('/') ? '\\' : '/';
  return `${dir.replace(/[\\/]+$/, '')}${sep}${name}`;
}

/**
 * The chosen window's monitor: the first that holds its centre (left and top edges in,
 * right and bottom out), else the chosen monitor, else the first.
 * @param {{ x: number, y: number, w: number, h: number, minimizada?: boolean }} j
 * @param {{ x: number, y: number, w: number, h: number }[]} monitors
 * @param {{ x: number, y: number, w: number, h: number } | null} chosen
 */
export function monitorOfWindow(j, monitors, chosen) {
  if (!j.minimizada && j.w > 0 && j.h > 0) {
    const cx = j.x + j.w / 2;
    const cy = j.y + j.h / 2;
    const m = monitors.find((o) => cx >= o.x && cx < o.x + o.w && cy >= o.y && cy < o.y + o.h);
    if (m) return m;
  }
  return chosen ?? monitors[0] ?? null;
}

const rectOf = (m) => (m ? { x: m.x, y: m.y, w: m.w, h: m.h } : { x: 0, y: 0, w: 0, h: 0 });

// The update notice re-reads the busy state at once when a recording starts and ends.
function busyChanged() {
  Promise.resolve(updateNoticeTick()).catch((e) => logFailure('ocupado:', e));
}

// A stop asked while start_recording is still on its way: the start, once it answers,
// stops at once instead of placing its overlays.
let stopAsked = false;

// The one road of every stop request (record button, shortcut, tray, timer).
function askStop() {
  if (state.recording) return endRecording();
  if (state.starting) stopAsked = true;
  return undefined;
}

export async function recordAction() {
  if (state.recording || state.starting) return askStop();
  if (state.regionArmed) return cancelRegionPicker();
  if (state.chooserOpen) return hideChooser();
  return openChooser();
}

/**
 * @param {{ x: number, y: number, w: number, h: number } | null} [region]
 * @param {{ hwnd: number, exe: string, classe: string, titulo: string, x: number, y: number, w: number, h: number, minimizada?: boolean } | null} [janela]
 */
export async function beginRecording(region = null, janela = null) {
  if (state.recording || state.starting) return;
  if (state.exporting) {
    await showMainWindow();
    showNotice('Espere a exportação terminar (ou cancele) antes de gravar.', null, 'Exportando');
    return;
  }
  state.starting = true;
  stopAsked = false;
  try {
    await startSequence(region, janela);
  } finally {
    state.starting = false;
  }
  if (stopAsked) {
    stopAsked = false;
    await endRecording();
  }
}

function retryAfterFolder(region, janela) {
  return async () => {
    if (await chooseOutputFolder()) await beginRecording(region, janela);
  };
}

async function startSequence(region, janela) {
  const problem = await folderProblem();
  if (problem) {
    await showMainWindow();
    showNotice(problem.texto, {
      rotulo: problem.temPasta ? 'Escolher outra pasta' : 'Escolher pasta',
      fn: retryAfterFolder(region, janela),
    });
    return;
  }
  const startedAt = new Date();
  let nth = freeTakeName(startedAt, 1);
  state.recPath = takePath(state.outDir, takeFileName(startedAt, nth));
  const chosen = chosenMonitor();
  const monitor = chosen
    ? { adapter: chosen.adapter, output: chosen.output, x: chosen.x, y: chosen.y, w: chosen.w, h: chosen.h }
    : { adapter: 0, output: 0, x: 0, y: 0, w: 0, h: 0 };
  let overlayRect;
  let target;
  if (janela) {
    overlayRect = rectOf(monitorOfWindow(janela, state.monitorList, chosen));
    target = `a janela "${janela.titulo}"`;
  } else if (region) {
    overlayRect = { x: monitor.x + region.x, y: monitor.y + region.y, w: region.w, h: region.h };
    target = 'a região';
  } else {
    overlayRect = rectOf(monitor);
    target = chosen ? `o ${monitorLabel(chosen, state.monitorList.indexOf(chosen))}` : 'o monitor';
  }
  let prefix = '';
  try {
    const gb = await invoke('free_space_gb', { dir: state.outDir });
    if (typeof gb === 'number' && gb < 5) prefix = `⚠ ${gb.toFixed(1)} GB livres · `;
  } catch (e) {
    logFailure('free_space_gb:', e);
  }
  await hideMonitorFlash();
  await hideMainWindow();
  state.recCustomCursor = state.customCursor;
  const start = () => invoke('start_recording', {
    path: state.recPath,
    fps: state.chosenFps,
    monitor,
    smooth: state.customCursor,
    region: janela ? null : region ? { x: region.x, y: region.y, w: region.w, h: region.h } : null,
    janela: janela ? { hwnd: janela.hwnd, exe: janela.exe, classe: janela.classe, titulo: janela.titulo } : null,
    audioMic: state.audioChoice === 'mic' || state.audioChoice === 'both',
    audioSystem: state.audioChoice === 'sys' || state.audioChoice === 'both',
  });
  try {
    for (let tries = 1; ; tries += 1) {
      try {
        await start();
        break;
      } catch (e) {
        // Something not listed as a take (a folder, another file) holds the name.
        if (!String(e).includes(NAME_TAKEN) || tries >= MAX_NAME_TRIES) throw e;
        nth = freeTakeName(startedAt, nth + 1);
        state.recPath = takePath(state.outDir, takeFileName(startedAt, nth));
      }
    }
  } catch (e) {
    await showMainWindow();
    logFailure('start_recording:', e);
    const text = String(e);
    if (FOLDER_WORDS.test(text) && !text.includes(NAME_TAKEN)) {
      showNotice(`Não consegui salvar em ${state.outDir}. A pasta pode ter sido movida, apagada ou estar sem permissão de escrita.`,
        { rotulo: 'Escolher outra pasta', fn: retryAfterFolder(region, janela) });
    } else {
      showNotice(`A gravação não começou. ${text}`);
    }
    return;
  }
  state.recording = true;
  busyChanged();
  state.captureDrops = 0;
  refreshMetering();
  state.zoomMarks = 0;
  state.holoMarks = 0;
  document.querySelector('.app')?.classList.add('recording');
  byId('record-btn').title = 'Parar gravação';
  refreshRecordButton();
  hideTakeRow();
  // The active take's row is hidden until the stop: the list shows it meanwhile.
  refreshTakes();
  setStatus(`${prefix}Gravando ${target}… · ${state.hkZoom}: zoom`);
  startClock();
  if (stopAsked) return;
  const placed = await placeRecordingOverlays(overlayRect, !!janela);
  if (placed && janela) {
    await emit('rec-alvo', janela.titulo).catch((e) => logFailure('rec-alvo:', e));
  }
}

export function refreshRecordButton() {
  const btn = byId('record-btn');
  // While the take is being finished there is nothing left to stop.
  if (state.stopping) {
    btn.title = 'Finalizando a gravação…';
    byId('record-label').textContent = 'Finalizando…';
  } else {
    btn.title = state.recording ? 'Parar gravação' : `Gravar (${state.hkRec})`;
    byId('record-label').textContent = state.recording ? 'Parar' : 'Gravar';
  }
  byId('action-hint').textContent = state.hkRec;
  const exportBtn = document.getElementById('export-btn');
  const footVisible = !!state.activeTake && !state.recording && !state.exporting && state.exportMode === 'cursor'
    && !!exportBtn && !exportBtn.classList.contains('hidden');
  byId('cursor-sheet-foot').classList.toggle('hidden', !footVisible);
  updateStage();
}

export function hideTakeRow() {
  byId('video-card').classList.add('hidden');
  byId('pick-video').classList.add('hidden');
  refreshRecordButton();
}

export async function endRecording() {
  if (!state.recording || state.stopping) return;
  state.stopping = true;
  refreshRecordButton();
  stopClock();
  await lowerRecordingOverlays();
  setStatus('Finalizando…');
  const off = await listen('capture-stopped', () => {
    showPendingTake(state.recPath);
    setStatus('Finalizando o vídeo (juntando áudio e trilha)…');
    showMainWindow();
  }).catch((e) => {
    logFailure('capture-stopped:', e);
    return () => {};
  });
  let failure = null;
  let aviso = null;
  try {
    const answer = await invoke('stop_recording');
    // A take whose capture fell behind was saved whole; one sentence says why its
    // picture stands still in places.
    aviso = typeof answer?.aviso === 'string' ? answer.aviso : null;
  } catch (e) {
    failure = String(e);
    logFailure('stop_recording:', e);
  }
  off();
  showPendingTake(null);
  state.recording = false;
  state.stopping = false;
  busyChanged();
  document.querySelector('.app')?.classList.remove('recording');
  byId('record-btn').title = `Gravar (${state.hkRec})`;
  refreshRecordButton();
  byId('timer').textContent = '00:00';
  refreshMetering();
  await showMainWindow();
  if (failure !== null) {
    showNotice(`A gravação falhou e o arquivo pode não ter sido salvo. ${failure}`);
    if (state.activeTake) byId('video-card').classList.remove('hidden');
    else byId('pick-video').classList.remove('hidden');
    refreshRecordButton();
    refreshTakes();
    scanOrphans();
    return;
  }
  afterStop(aviso);
}

/** @param {string | null} aviso */
function afterStop(aviso) {
  state.exportMode = state.recCustomCursor ? 'cursor' : state.zoomMarks > 0 || state.holoMarks > 0 ? 'zoom' : 'trim';
  const mode = state.exportMode;
  selectTake(state.recPath);
  const drops = state.captureDrops > 0 ? ` · a captura caiu ${state.captureDrops}× e foi retomada sozinha` : '';
  // The held-picture sentence rides on the saved line, once: a notice over the window
  // would stand between the user and the sheet or export that follows the stop.
  const held = aviso ? ` · ${aviso}` : '';
  setStatus(`Salvo: ${fileNameOf(state.recPath)}${drops}${held}`, state.recPath);
  if (mode === 'cursor') openSheet('cursor', true);
  else if (mode === 'zoom') startExport();
}

export function onTrayStop() {
  askStop();
}

export function onRecStopRequest() {
  askStop();
}

export function onRecPause() {
  invoke('pause_recording').catch((e) => logFailure('pause_recording:', e));
}

export function onRecResume() {
  invoke('resume_recording').catch((e) => logFailure('resume_recording:', e));
}

export function onCaptureDrop(text) {
  state.captureDrops += 1;
  console.warn('captura caiu:', text);
}

// Wiring while the page script is evaluated (the record button).
export function initRecordFlow() {
  byId('record-btn').addEventListener('click', () => {
    Promise.resolve(recordAction()).catch((e) => logFailure('gravar:', e));
  });
  onPageEvent('stage-changed', refreshRecordButton);
}
