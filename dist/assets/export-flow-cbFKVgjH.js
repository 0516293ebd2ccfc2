// Turning the active take into a styled copy. The take's marks (a trim and, once edited,
// its zoom and spotlight segments, in video time) travel to the editor window and back;
// the export button follows the take's mode; the style is made of the cursor
// preferences and the marks; progress comes with a time estimate; the result opens and,
// when asked, the unedited take goes to the bin.
import { emit, invoke, listen } from '/assets/event-MXkxvsTI.js';
import { cursorStyleFields } from '/assets/cursor-sheet-4mHylUbk.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { setStatus } from '/assets/status-line-2FaLKPNn.js';
import { findWindow, showMainWindow } from '/assets/main-window-WlIUuLil.js';
import { notify, onPageEvent } from '/assets/page-events-OxSEPhtx.js';
import { durationText, fileNameOf, isOutsideTake, noteExportingTake, refreshTakes, selectTake } from '/assets/takes-j6WgYxdx.js';

const $ = byId;
const exportBtn = () => /** @type {HTMLButtonElement} */ ($('export-btn'));

// ---- the marks and the editor ----
/** @typedef {{inMs: number|null, outMs: number|null, zooms: number[][]|null, holos: number[][]|null, startOffsetMs: number}} TakeMarks */

/** @type {TakeMarks} */
let marks = { inMs: null, outMs: null, zooms: null, holos: null, startOffsetMs: 0 };
let lastSession = null;

export function currentMarks() {
  return marks;
}

const isMs = (v) => typeof v === 'number' && Number.isFinite(v);

export function trimSelection() {
  if (!isMs(marks.inMs) || !isMs(marks.outMs)) return null;
  if (marks.outMs - marks.inMs < 200) return null;
  return { inMs: marks.inMs, outMs: marks.outMs };
}

export function resetMarks() {
  marks = { inMs: null, outMs: null, zooms: null, holos: null, startOffsetMs: 0 };
  const hint = $('trim-hint');
  hint.textContent = '';
  hint.classList.add('hidden');
  const player = /** @type {HTMLVideoElement} */ ($('trim-player'));
  player.pause();
  player.removeAttribute('src');
  player.load();
}

const NO_TRACK = { zooms: [], holos: [], startOffsetMs: 0, monitorW: 0, monitorH: 0, samples: [] };

export async function openEditor() {
  if (!state.activeTake) return;
  const take = state.activeTake;
  /** @type {HTMLVideoElement} */ ($('trim-player')).pause();
  let meta = NO_TRACK;
  try {
    meta = { ...NO_TRACK, ...(await invoke('track_meta', { videoPath: take })) };
  } catch (e) {
    logFailure('sem trilha para o editor:', e);
  }
  marks.startOffsetMs = Number(meta.startOffsetMs) || 0;
  lastSession = {
    path: take,
    name: fileNameOf(take),
    inMs: marks.inMs,
    outMs: marks.outMs,
    zooms: marks.zooms ?? meta.zooms,
    holos: marks.holos ?? meta.holos,
    startOffsetMs: marks.startOffsetMs,
    monitorW: meta.monitorW,
    monitorH: meta.monitorH,
    samples: meta.samples,
  };
  await emit('editor-open', lastSession).catch((e) => logFailure('editor-open:', e));
  try {
    const editor = await findWindow('editor');
    if (editor) {
      await editor.show();
      await editor.setFocus();
    }
  } catch (e) {
    logFailure('editor:', e);
  }
}

function onEditorReady() {
  if (lastSession) emit('editor-open', lastSession).catch((e) => logFailure('editor-open:', e));
}

async function onEditorApply(event) {
  const m = (event && event.payload) || {};
  // Marks are taken during an export too; an immediate export then waits for the next.
  if (m.path && m.path !== state.activeTake) {
    setStatus('As marcas eram de outro vídeo; abra o editor de novo.');
    return;
  }
  // The trim travels as whole milliseconds: the exporter takes no fractions.
  marks.inMs = isMs(m.inMs) ? Math.max(0, Math.round(m.inMs)) : null;
  marks.outMs = isMs(m.outMs) ? Math.max(0, Math.round(m.outMs)) : null;
  if ('zooms' in m && Array.isArray(m.zooms)) marks.zooms = m.zooms;
  if ('holos' in m && Array.isArray(m.holos)) marks.holos = m.holos;
  showMarks();
  if (m.exportNow === true) {
    // The marks stay; the export never runs beside a recording.
    if (recordingUnderWay()) {
      setStatus(RECORDING_REFUSAL);
      return;
    }
    await showMainWindow();
    startExport();
  }
}

// ---- the export ----

const RECORDING_REFUSAL = 'Espere a gravação terminar para exportar. As marcas ficaram guardadas.';
const recordingUnderWay = () => state.recording || state.starting || state.stopping;

let exportStart = 0;
// The first progress report: the time before it is spent preparing (images, command
// files, ffmpeg's start), and is no measure of the pace of what remains.
/** @type {{ t: number, n: number } | null} */
let firstReport = null;

function verbOf(mode) {
  if (mode === 'zoom') return 'Aplicando efeitos';
  if (mode === 'trim') return 'Recortando';
  return 'Exportando';
}

function hasEditedSegments() {
  const m = currentMarks();
  return (Array.isArray(m.zooms) && m.zooms.length > 0) || (Array.isArray(m.holos) && m.holos.length > 0);
}

export function exportLabel(mode, edited, selection) {
  if (mode === 'zoom') return { label: 'Aplicar efeitos', enabled: true };
  if (mode === 'trim') {
    if (selection) return { label: 'Exportar', enabled: true };
    return edited ? { label: 'Aplicar efeitos', enabled: true } : { label: 'Marque o trecho', enabled: false };
  }
  return { label: 'Exportar', enabled: true };
}

export function refreshExportButton() {
  const { label, enabled } = exportLabel(state.exportMode, hasEditedSegments(), trimSelection());
  const btn = exportBtn();
  btn.textContent = label;
  btn.disabled = !enabled;
}

// After an export, or new marks on an exported take: a quiet "Exportar" with a trim
// selected, "Reexportar" without.
function showDoneButton() {
  const btn = exportBtn();
  btn.classList.remove('hidden');
  btn.classList.add('done');
  btn.disabled = false;
  btn.textContent = trimSelection() ? 'Exportar' : 'Reexportar';
}

export function showMarks() {
  const sel = trimSelection();
  const hint = $('trim-hint');
  hint.textContent = sel
    ? `Exporta ${durationText(sel.outMs - sel.inMs)} (de ${durationText(sel.inMs)} a ${durationText(sel.outMs)}).`
    : '';
  hint.classList.toggle('hidden', !sel);
  if (!state.exporting) {
    if ($('video-card').classList.contains('done')) showDoneButton();
    else refreshExportButton();
  }
  notify('stage-changed');
}

// Zooms and spotlights travel in tracker time; the editor works in video time.
const toTracker = (ms, offset) => Math.max(0, Math.round(Number(ms) + offset));

export function buildStyle() {
  const style = cursorStyleFields();
  const sel = trimSelection();
  if (sel) {
    style.trimInMs = sel.inMs;
    style.trimOutMs = sel.outMs;
  }
  const m = currentMarks();
  const offset = Number(m.startOffsetMs) || 0;
  if (Array.isArray(m.zooms)) {
    style.zooms = m.zooms.map(([s, e, x, y]) => [toTracker(s, offset), toTracker(e, offset), x, y]);
  }
  if (Array.isArray(m.holos)) style.holos = m.holos.map(([s, e]) => [toTracker(s, offset), toTracker(e, offset)]);
  return style;
}

function setExportMeta(text) {
  $('export-meta').textContent = text;
}

export async function startExport() {
  if (!state.activeTake || state.exporting) return;
  if (recordingUnderWay()) {
    setStatus(RECORDING_REFUSAL);
    return;
  }
  const verb = verbOf(state.exportMode);
  const take = state.activeTake;
  const mode = state.exportMode;
  const card = $('video-card');
  const wasDone = card.classList.contains('done');
  const btn = exportBtn();

  state.exporting = true;
  noteExportingTake(take);
  btn.disabled = true;
  btn.classList.remove('done');
  card.classList.remove('done');
  btn.textContent = `${verb}… 0%`;
  setStatus(`${verb} (pode demorar em vídeos longos)…`);
  exportStart = Date.now();
  firstReport = null;
  setExportMeta('Preparando…');
  $('export-cancel').classList.remove('hidden');
  notify('stage-changed');

  let result = null;
  let failure = null;
  try {
    result = await invoke('export_video', { videoPath: take, style: buildStyle() });
  } catch (e) {
    failure = String(e);
  }

  // What the user is told after a success: the file's name, with its path in the tooltip
  // and a way to its folder in the row; and when the system found nothing to open it with.
  let openFailure = '';
  const path = String(result);
  if (failure === null) {
    const tick = $('card-done-tick');
    tick.textContent = '✓ Exportado';
    tick.title = path;
    $('export-pasta').dataset.dir = folderOf(path);
    setExportMeta('');
    const done = `Exportado: ${fileNameOf(path)} (levou ${durationText(Date.now() - exportStart)}).`;
    setStatus(done, path);
    try {
      await invoke('open_file', { path });
    } catch (e) {
      logFailure('open_file:', e);
      openFailure = String(e);
      setStatus(`${done} ${openFailure}`);
    }
  } else if (failure.includes('cancelado')) {
    setStatus('Exportação cancelada.');
  } else {
    setStatus(`Falha: ${failure}`);
  }

  state.exporting = false;
  noteExportingTake(null);
  $('export-cancel').classList.add('hidden');
  if (failure === null) {
    card.classList.add('done');
    if (mode === 'zoom') {
      btn.classList.add('hidden');
    } else {
      btn.classList.add('done');
      btn.disabled = false;
      btn.textContent = 'Reexportar';
    }
  } else {
    btn.classList.remove('hidden');
    setExportMeta('');
    if (wasDone) {
      card.classList.add('done');
      showDoneButton();
    } else {
      refreshExportButton();
    }
  }
  notify('stage-changed');

  if (failure !== null) return;
  if (state.autoDelRaw && state.activeTake === take) {
    const kept = await reasonToKeep(take);
    const also = openFailure ? ` ${openFailure}` : '';
    if (kept) {
      setStatus(`Exportado. O original ficou: ${kept}${also}`, take);
    } else {
      try {
        await invoke('delete_video', { videoPath: take });
        // Another take picked meanwhile stays picked.
        if (state.activeTake === take) selectTake(null);
        setStatus(`Exportado. O original foi pra Lixeira.${also}`, path);
      } catch (e) {
        setStatus(`Exportado, mas não consegui excluir o original: ${e}${also}`);
      }
    }
  }
  refreshTakes();
}

// The bin takes the take's WAV files and pending-mix file with it, so a take whose audio
// was never joined stays; so does a video the user brought in from elsewhere. Gives why
// the original stays, or null when it may go.
async function reasonToKeep(take) {
  if (isOutsideTake(take)) return 'vídeos trazidos de fora não vão pra Lixeira.';
  try {
    const meta = await invoke('track_meta', { videoPath: take });
    if (meta && meta.hasLooseAudio === false) return null;
    if (meta && meta.hasLooseAudio === true) return 'o áudio dele ainda está separado, em arquivos .wav ao lado.';
  } catch (e) {
    logFailure('track_meta:', e);
  }
  return 'não deu pra conferir se o áudio dele já foi juntado.';
}

const folderOf = (path) => {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
};

// The pace is measured from the first report on, and only once it has something to go by:
// 5 points and 2 seconds of the encoding itself. Until then no figure, rather than a
// wild one.
const ESTIMATE_POINTS = 5;
const ESTIMATE_MS = 2000;

/**
 * @param {{ t: number, n: number } | null} first
 * @param {number} t
 * @param {number} n
 * @returns {number | null} the milliseconds left, or none yet
 */
export function remainingEstimate(first, t, n) {
  if (!first) return null;
  const points = n - first.n;
  const ms = t - first.t;
  if (points < ESTIMATE_POINTS || ms < ESTIMATE_MS) return null;
  return (ms * (100 - n)) / points;
}

/** @param {number} percent */
export function onExportProgress(percent) {
  if (!state.exporting) return;
  const n = Math.round(Number(percent));
  if (!Number.isFinite(n)) return;
  exportBtn().textContent = `${verbOf(state.exportMode)}… ${n}%`;
  const now = Date.now();
  const elapsed = now - exportStart;
  if (!firstReport) firstReport = { t: now, n };
  const rest = remainingEstimate(firstReport, now, n);
  setExportMeta(
    rest !== null
      ? `${durationText(elapsed)} decorrido · restam ~${durationText(rest)}`
      : `${durationText(elapsed)} decorrido · calculando estimativa…`,
  );
}

export function initExportFlow() {
  exportBtn().addEventListener('click', () => startExport());
  // The cancel button lies over the export button: its click must not reach it.
  $('export-cancel').addEventListener('click', (ev) => {
    ev.stopPropagation();
    ev.preventDefault();
    invoke('cancel_export').catch((e) => logFailure('cancel_export:', e));
  });
  $('trim-edit').addEventListener('click', () => openEditor());
  $('export-pasta').addEventListener('click', () => {
    const dir = $('export-pasta').dataset.dir;
    if (dir) invoke('open_folder', { dir }).catch((e) => logFailure('open_folder:', e));
  });
  listen('editor-ready', onEditorReady).catch((e) => logFailure('editor-ready:', e));
  listen('editor-apply', onEditorApply).catch((e) => logFailure('editor-apply:', e));
  onPageEvent('active-take-changed', () => {
    resetMarks();
    if (state.activeTake) refreshExportButton();
  });
}
