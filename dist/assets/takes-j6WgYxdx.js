// The takes the record screen knows: the stage, the active take row, the recent takes
// of the output folder, a video brought in from anywhere, the pending row of a take
// being finished, and the offer to join audio whose mix failed. File names and paths
// come from the disk: they reach the page only as text and tooltips.
import { convertFileSrc, invoke } from '/assets/core-TBxLWym6.js';
import { open as openDialog } from '/assets/dialog-nM7HZ5UM.js';
import { byId, logFailure, state } from '/assets/page-state-wROaRICZ.js';
import { setStatus } from '/assets/status-line-2FaLKPNn.js';
import { showNotice } from '/assets/notice-QtFjlkOz.js';
import { trackBusy } from '/assets/busy-YdLs402e.js';
import { notify } from '/assets/page-events-OxSEPhtx.js';
import { durationText, takeStartMs } from '/assets/texts-xVxtuQRR.js';
import { forPlatform, onLinux } from '/assets/platform-n9CaWGg1.js';

export { durationText };

const $ = byId;

// The take an export is running for; the export flow keeps it up to date.
/** @type {string | null} */
let exportingPath = null;

/** @param {string | null} path */
export function noteExportingTake(path) {
  exportingPath = path;
}

// Videos brought in through "Trazer um vídeo de fora": never sent to the bin by an
// export, wherever they lie.
const outsideTakes = new Set();

export function isOutsideTake(path) {
  return outsideTakes.has(path);
}

// The file names of the output folder's takes as last listed, for naming a new one.
/** @type {Set<string>} */
let listedNames = new Set();

export function listedTakeNames() {
  return listedNames;
}

export function fileNameOf(path) {
  const text = String(path ?? '');
  const tail = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  return tail === '' ? text : tail;
}

const two = (n) => String(n).padStart(2, '0');

const sameDay = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function takeDateText(ms, now = Date.now()) {
  const d = new Date(Number(ms));
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (sameDay(d, new Date(now))) return `hoje ${time}`;
  if (sameDay(d, new Date(now - 24 * 3600 * 1000))) return `ontem ${time}`;
  return `${two(d.getDate())}/${two(d.getMonth() + 1)} ${time}`;
}

// A take that is not a row of the list carries its export mode in its track file: a
// drawn cursor needs one, and a video without it can only be trimmed.
export async function modeOfTake(path) {
  try {
    const meta = await invoke('track_meta', { videoPath: path });
    return meta && meta.hasTrack === true ? 'cursor' : 'trim';
  } catch (e) {
    logFailure('track_meta:', e);
    return 'trim';
  }
}

export function selectTake(path) {
  state.activeTake = path || null;
  const card = $('video-card');
  const exportBtn = $('export-btn');
  card.classList.remove('done');
  exportBtn.classList.remove('done', 'hidden');
  $('export-meta').textContent = '';
  const tick = $('card-done-tick');
  tick.textContent = '✓';
  tick.title = 'Exportado';
  if (state.activeTake) /** @type {HTMLButtonElement} */ (exportBtn).disabled = false;
  notify('active-take-changed');
  if (state.activeTake) {
    const name = $('video-name');
    name.textContent = fileNameOf(state.activeTake);
    name.title = state.activeTake;
    card.classList.remove('hidden');
    $('pick-video').classList.add('hidden');
    const player = /** @type {HTMLVideoElement} */ ($('trim-player'));
    player.src = convertFileSrc(state.activeTake);
    unplayedSince = onLinux() && mixerServed ? player.src : null;
    mixerServed = true;
  } else {
    card.classList.add('hidden');
    $('pick-video').classList.remove('hidden');
  }
  refreshTakes();
  notify('stage-changed');
}

export function updateStage() {
  const stage = $('live-preview');
  stage.classList.toggle('hidden', !!state.recording);
  if (state.recording) return;
  const take = state.activeTake;
  $('trim-player').classList.toggle('hidden', !take);
  $('live-img').classList.toggle('hidden', !!take);
  $('live-label').textContent = take ? fileNameOf(take) : 'prévia ao vivo';
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function badgeOf(t) {
  if (t.hasLooseAudio) return '⚠ áudio separado';
  if (t.hasEdited) return '✓ animado';
  if (t.hasTrack) return 'bruto';
  return 'sem trilha';
}

function takeRow(t) {
  const row = /** @type {HTMLButtonElement} */ (el('button', 'take-item'));
  row.type = 'button';
  row.title = String(t.name);
  const play = el('span', 'take-ico', '▶');
  play.title = 'Reproduzir';
  row.appendChild(play);
  const info = el('span', 'take-info');
  info.appendChild(el('b', '', takeDateText(takeStartMs(t.name ?? fileNameOf(t.path), t.modifiedMs))));
  const duration = Number(t.durationMs) > 0 ? durationText(t.durationMs) : '—';
  info.appendChild(el('span', '', `${duration} · ${badgeOf(t)}`));
  row.appendChild(info);
  row.addEventListener('click', (ev) => {
    if (state.exporting) return;
    state.exportMode = t.hasTrack ? 'cursor' : 'trim';
    selectTake(t.path);
    if (t.hasLooseAudio) offerRemux(t.path);
    // The row picks the take; its ▶ also plays it.
    else if (ev.target instanceof Element && ev.target.closest('.take-ico')) playActiveTake();
  });
  return row;
}

// On Linux a take's player is loaded again at its first Play once the page has had an
// earlier take. WebKitGTK's player that sat loaded some seconds before that Play plays
// silently once the page's shared sound mixer has served an earlier video (the mixer's
// input for it never starts); one loaded at the Play is heard at once. The page's first
// take is left as it is: its mixer is new and it plays, and loaded again at its Play on
// a busy machine it sometimes held at 0:00. The src of the take not yet played, or null.
/** @type {string | null} */
let unplayedSince = null;
let mixerServed = false;

/** @param {HTMLVideoElement} player */
function reloadIfItSat(player) {
  if (unplayedSince === null || unplayedSince !== player.src) return false;
  unplayedSince = null;
  const at = player.currentTime;
  player.load();
  if (at > 0) player.currentTime = at;
  return true;
}

/** The active take in the stage player, from where it stands (nothing while recording). */
export function playActiveTake() {
  if (!state.activeTake || state.recording) return;
  const player = /** @type {HTMLVideoElement} */ ($('trim-player'));
  reloadIfItSat(player);
  player.play().catch((e) => logFailure('reproduzir:', e));
}

function toggleActiveTake() {
  const player = /** @type {HTMLVideoElement} */ ($('trim-player'));
  if (player.paused) playActiveTake();
  else player.pause();
}

// Each listing takes a new number: an answer that a later listing overtook (another
// folder's, or one from before a take was added) is stale.
let listTurn = 0;

export async function refreshTakes() {
  const list = $('takes-list');
  const turn = ++listTurn;
  if (!state.outDir) {
    list.replaceChildren();
    return;
  }
  let takes = [];
  try {
    takes = await invoke('list_takes', { dir: state.outDir });
  } catch (e) {
    logFailure('list_takes:', e);
  }
  if (turn !== listTurn) return;
  const all = Array.isArray(takes) ? takes : [];
  listedNames = new Set(all.map((t) => fileNameOf(t.path)));
  // The active take has a row of its own, except while a recording hides that row.
  const skipped = state.recording ? null : state.activeTake;
  const rows = all.filter((t) => t.path !== skipped).map(takeRow);
  // A take being finished keeps its pending row through a refresh.
  list.replaceChildren(...list.querySelectorAll('.take-item.pendente'), ...rows);
}

export function showPendingTake(path) {
  const list = $('takes-list');
  for (const r of list.querySelectorAll('.take-item.pendente')) r.remove();
  if (!path) return;
  const row = el('div', 'take-item pendente');
  row.title = fileNameOf(path);
  const tile = el('span', 'take-ico');
  tile.appendChild(el('span', 'take-spin'));
  row.appendChild(tile);
  const info = el('span', 'take-info');
  info.appendChild(el('b', '', 'agora'));
  info.appendChild(el('span', '', 'Finalizando a gravação…'));
  row.appendChild(info);
  list.prepend(row);
}

export function offerRemux(path) {
  showNotice(
    `O áudio de "${fileNameOf(path)}" ficou separado: a junção falhou e os arquivos .wav estão ao lado do vídeo, intactos. Dá pra juntar agora.`,
    { rotulo: 'Juntar áudio', fn: () => joinAudio(path) },
    'Áudio separado',
  );
}

async function joinAudio(path) {
  // Replacing a video that the exporter is reading would spoil both.
  if (state.exporting && exportingPath === path) {
    showNotice('Espere a exportação deste vídeo terminar para juntar o áudio.', undefined, 'Áudio separado');
    return;
  }
  setStatus('Juntando o áudio…');
  try {
    await trackBusy(invoke('remux_audio', { videoPath: path }));
  } catch (e) {
    showNotice(`Não consegui juntar o áudio. ${e}`, undefined, 'Áudio separado');
    return;
  }
  setStatus('Áudio juntado ao vídeo.');
  if (state.activeTake === path) selectTake(path);
  refreshTakes();
}

function deleteActiveTake() {
  if (state.exporting || !state.activeTake) return;
  const path = state.activeTake;
  showNotice(
    forPlatform(`Excluir "${fileNameOf(path)}"?\n\nO vídeo e a trilha do cursor vão pra Lixeira do Windows. O arquivo exportado, se existir, fica.`),
    {
      rotulo: 'Excluir',
      fn: async () => {
        try {
          await invoke('delete_video', { videoPath: path });
        } catch (e) {
          showNotice(String(e), undefined, 'Não deu pra excluir');
          return;
        }
        selectTake(null);
        setStatus('Gravação enviada pra Lixeira.');
      },
    },
    'Excluir gravação?',
  );
}

async function pickOutsideVideo() {
  if (state.recording || state.exporting) return;
  const options = { multiple: false, directory: false, filters: [{ name: 'Gravações', extensions: ['mp4'] }] };
  if (state.outDir) options.defaultPath = state.outDir;
  let path;
  try {
    path = await openDialog(options);
  } catch (e) {
    logFailure('dialog:', e);
    return;
  }
  if (typeof path !== 'string' || !path) return;
  outsideTakes.add(path);
  state.exportMode = await modeOfTake(path);
  selectTake(path);
}

export function initTakes() {
  $('video-clear').addEventListener('click', () => {
    if (state.exporting) return;
    selectTake(null);
    setStatus('');
  });
  $('video-delete').addEventListener('click', deleteActiveTake);
  $('pick-video').addEventListener('click', pickOutsideVideo);
  const tile = /** @type {HTMLElement} */ (document.querySelector('#video-card .take-ico'));
  tile.title = 'Reproduzir / pausar';
  tile.addEventListener('click', toggleActiveTake);
  // The player's own controls play it without the page: their first Play is taken over.
  const player = /** @type {HTMLVideoElement} */ ($('trim-player'));
  player.addEventListener('play', () => {
    if (reloadIfItSat(player)) player.play().catch((e) => logFailure('reproduzir:', e));
  });
}
