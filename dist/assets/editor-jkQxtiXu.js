// The editor: plays one take, marks the stretch to keep and places zoom and spotlight
// blocks on two lanes that share the trim lane's time scale. All times are video time
// in whole milliseconds. It answers the main page with the marks and hides itself.
import { convertFileSrc, emit, listen } from '/assets/event-MXkxvsTI.js';
import { durationText } from '/assets/texts-xVxtuQRR.js';
import { getCurrentWindow } from '/assets/window-owV28ouo.js';

const MIN_TRIM_MS = 200;
const MIN_BLOCK_MS = 300;
const MIN_GAP_MS = 200;
const SNAP_PX = 8;
const NEW_BLOCK_MS = 2000;
const TICK_STEPS = [500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000];

const me = getCurrentWindow();
const $ = (id) => document.getElementById(id);
const player = /** @type {HTMLVideoElement} */ ($('player'));
const fileName = $('file-name');
const track = $('track');
const exportBtn = /** @type {HTMLButtonElement} */ ($('export-btn'));
const applyBtn = /** @type {HTMLButtonElement} */ ($('apply-btn'));
const playBtn = $('play-btn');
const previewBtn = $('preview-btn');

let duration = 0;
let path = '';
let inMs = 0;
let outMs = 0;
let looping = false;
let zooms = [];
let holos = [];
let zoomsEdited = false;
let holosEdited = false;
let samples = [];
let monitorW = 1920;
let monitorH = 1080;
let frameRequest = null;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const two = (n) => String(n).padStart(2, '0');

function clockText(ms) {
  const t = Math.max(0, ms);
  const whole = Math.floor(t / 1000);
  const tenths = Math.floor((t - whole * 1000) / 100);
  return `${Math.floor(whole / 60)}:${two(whole % 60)}.${tenths}`;
}

const playerMs = () => player.currentTime * 1000;
const trackWidth = () => track.getBoundingClientRect().width;
const xOf = (t) => (t / Math.max(1, duration)) * trackWidth();

function timeAt(clientX) {
  const r = track.getBoundingClientRect();
  return Math.round(clamp((clientX - r.left) / Math.max(1, r.width), 0, 1) * duration);
}

function seek(ms) {
  player.currentTime = clamp(ms, 0, duration) / 1000;
}

function zoomAnchor(t) {
  if (samples.length) {
    let best = samples[0];
    for (const s of samples) if (Math.abs(s[0] - t) < Math.abs(best[0] - t)) best = s;
    return [best[1], best[2]];
  }
  return [Math.round(monitorW / 2), Math.round(monitorH / 2)];
}

const lanes = [
  {
    ler: () => zooms, escrever: (l) => { zooms = l; }, lane: $('zoomlane'), vazio: $('zoomlane-empty'),
    contador: $('zoom-count'), rotuloVazio: 'marca', tocada: () => { zoomsEdited = true; },
    nova: (t) => [0, 0, ...zoomAnchor(t)],
  },
  {
    ler: () => holos, escrever: (l) => { holos = l; }, lane: $('holoLane'), vazio: $('holo-empty'),
    contador: $('holo-count'), rotuloVazio: 'holofote', tocada: () => { holosEdited = true; },
    nova: () => [0, 0],
  },
];

// ---- the trim lane ----

function renderTimeline() {
  if (!duration) return;
  const xi = xOf(inMs);
  const xo = xOf(outMs);
  $('handle-in').style.left = `${xi}px`;
  $('handle-out').style.left = `${xo}px`;
  Object.assign($('sel-band').style, { left: `${xi}px`, width: `${Math.max(0, xo - xi)}px` });
  $('dim-l').style.width = `${xi}px`;
  Object.assign($('dim-r').style, { left: `${xo}px`, right: '0' });
  $('playhead').style.left = `${xOf(playerMs())}px`;
  $('tip-in').textContent = clockText(inMs);
  $('tip-out').textContent = clockText(outMs);
  $('cur-time').textContent = clockText(playerMs());
  if (inMs <= 0 && outMs >= duration) {
    $('sel-len').textContent = 'vídeo inteiro';
    exportBtn.textContent = 'Exportar vídeo';
    applyBtn.classList.add('hidden');
  } else {
    const len = durationText(outMs - inMs);
    $('sel-len').textContent = `trecho: ${len} (${clockText(inMs)} → ${clockText(outMs)})`;
    exportBtn.textContent = `Exportar trecho (${len})`;
    applyBtn.classList.remove('hidden');
  }
}

function buildTicks() {
  const ruler = $('ruler');
  ruler.replaceChildren();
  if (!duration) return;
  const width = trackWidth();
  const step = TICK_STEPS.find((s) => (s / duration) * width >= 46) || 600000;
  const spacing = (step / duration) * width;
  const every = Math.max(1, Math.ceil(58 / spacing));
  for (let k = 0, t = 0; t < duration; k++, t = k * step) {
    const tick = document.createElement('div');
    tick.className = 'tick';
    tick.style.left = `${(t / duration) * 100}%`;
    if (k % every === 0) {
      tick.classList.add('maior');
      if (t === 0) tick.classList.add('zero');
      const label = document.createElement('span');
      label.textContent = durationText(t);
      tick.append(label);
    }
    ruler.append(tick);
  }
}

function markIn() {
  if (!duration) return;
  inMs = Math.max(0, Math.min(Math.round(playerMs()), outMs - MIN_TRIM_MS));
  renderTimeline();
}

function markOut() {
  if (!duration) return;
  outMs = Math.min(duration, Math.max(Math.round(playerMs()), inMs + MIN_TRIM_MS));
  renderTimeline();
}

function snapped(t) {
  const near = (SNAP_PX / Math.max(1, trackWidth())) * duration;
  if (t < near) return 0;
  if (duration - t < near) return duration;
  return t;
}

function dragHandle(handle, isIn) {
  handle.addEventListener('pointerdown', (e) => {
    if (!duration || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    stopLoop();
    player.pause();
    handle.setPointerCapture(e.pointerId);
    handle.classList.add('dragging');
    const move = (ev) => {
      const t = snapped(timeAt(ev.clientX));
      if (isIn) inMs = clamp(Math.min(t, outMs - MIN_TRIM_MS), 0, duration);
      else outMs = clamp(Math.max(t, inMs + MIN_TRIM_MS), 0, duration);
      seek(isIn ? inMs : outMs);
      renderTimeline();
    };
    const end = () => {
      handle.classList.remove('dragging');
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
    move(e);
  });
}

// A press on the trim lane outside the handles, or on the time ruler above it, takes the
// player to the pointer's time and follows the pointer until it is let go.
function scrubTimeline(lane) {
  lane.addEventListener('pointerdown', (e) => {
    if (!duration || e.button !== 0) return;
    stopLoop();
    lane.setPointerCapture(e.pointerId);
    const move = (ev) => {
      seek(timeAt(ev.clientX));
      renderTimeline();
    };
    const end = () => {
      lane.removeEventListener('pointermove', move);
      lane.removeEventListener('pointerup', end);
      lane.removeEventListener('lostpointercapture', end);
    };
    lane.addEventListener('pointermove', move);
    lane.addEventListener('pointerup', end);
    lane.addEventListener('lostpointercapture', end);
    move(e);
  });
}

// ---- the block lanes ----

function normaliseLane(def) {
  const list = def.ler().map((b) => [...b]).sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < list.length; i++) {
    const earliest = list[i - 1][1] + MIN_GAP_MS;
    if (list[i][0] < earliest) {
      const len = list[i][1] - list[i][0];
      list[i][0] = earliest;
      list[i][1] = earliest + len;
    }
  }
  for (const b of list) b[1] = Math.min(b[1], duration);
  def.escrever(list.filter((b) => b[0] < duration && b[1] - b[0] >= MIN_BLOCK_MS));
}

function placeBlock(box, b) {
  box.style.left = `${xOf(b[0])}px`;
  box.style.width = `${Math.max(10, xOf(b[1]) - xOf(b[0]))}px`;
  box.title = `De ${clockText(b[0])} a ${clockText(b[1])}. Arraste para mover; as beiradas esticam.`;
  box.querySelector('.zlabel').textContent = durationText(b[1] - b[0]);
}

function renderLane(def) {
  def.lane.querySelectorAll('.zblock').forEach((n) => n.remove());
  const list = def.ler();
  def.vazio.classList.toggle('hidden', list.length > 0);
  const n = list.length;
  def.contador.textContent = n ? `${n} ${def.rotuloVazio}${n === 1 ? '' : 's'}` : '';
  if (!duration) return;
  list.forEach((b, index) => {
    const box = document.createElement('div');
    box.className = 'zblock';
    const label = document.createElement('span');
    label.className = 'zlabel';
    const left = document.createElement('div');
    left.className = 'zedge l';
    const right = document.createElement('div');
    right.className = 'zedge r';
    const del = document.createElement('button');
    del.type = 'button';
    del.className = 'zdel';
    del.textContent = '✕';
    del.title = 'Remover';
    box.append(label, left, right, del);
    placeBlock(box, b);
    del.addEventListener('pointerdown', (e) => e.stopPropagation());
    del.addEventListener('click', () => {
      def.escrever(def.ler().filter((_, i) => i !== index));
      def.tocada();
      normaliseLane(def);
      renderLane(def);
    });
    box.addEventListener('pointerdown', (e) => dragBlock(def, index, box, e));
    def.lane.append(box);
  });
}

function dragBlock(def, index, box, e) {
  if (!duration || e.button !== 0) return;
  e.preventDefault();
  stopLoop();
  player.pause();
  box.setPointerCapture(e.pointerId);
  box.classList.add('dragging');
  const mode = e.target.classList.contains('l') ? 'l' : e.target.classList.contains('r') ? 'r' : 'body';
  const t0 = timeAt(e.clientX);
  const [s0, e0] = def.ler()[index];
  const move = (ev) => {
    const d = timeAt(ev.clientX) - t0;
    const b = def.ler()[index];
    if (!b) return;
    if (mode === 'body') {
      b[0] = clamp(s0 + d, 0, duration - (e0 - s0));
      b[1] = b[0] + (e0 - s0);
    } else if (mode === 'l') {
      b[0] = clamp(s0 + d, 0, e0 - MIN_BLOCK_MS);
    } else {
      b[1] = clamp(e0 + d, s0 + MIN_BLOCK_MS, duration);
    }
    def.tocada();
    placeBlock(box, b);
    seek(mode === 'r' ? b[1] : b[0]);
    renderTimeline();
  };
  const end = () => {
    box.removeEventListener('pointermove', move);
    box.removeEventListener('pointerup', end);
    box.removeEventListener('pointercancel', end);
    normaliseLane(def);
    renderLane(def);
  };
  box.addEventListener('pointermove', move);
  box.addEventListener('pointerup', end);
  box.addEventListener('pointercancel', end);
}

function addBlock(def) {
  if (!duration) return;
  const p = playerMs();
  let start = Math.max(0, Math.round(p - 1000));
  let end = Math.min(duration, start + NEW_BLOCK_MS);
  if (end - start < MIN_BLOCK_MS) {
    start = Math.max(0, duration - NEW_BLOCK_MS);
    end = duration;
    if (end - start < MIN_BLOCK_MS) return;
  }
  const block = def.nova((start + end) / 2);
  block[0] = start;
  block[1] = end;
  def.escrever([...def.ler(), block]);
  def.tocada();
  normaliseLane(def);
  renderLane(def);
}

function redrawAll() {
  buildTicks();
  renderTimeline();
  for (const def of lanes) {
    normaliseLane(def);
    renderLane(def);
  }
}

// ---- the player ----

function stopLoop() {
  looping = false;
  $('loop-badge').classList.add('hidden');
  previewBtn.classList.remove('on');
}

function play() {
  player.play().catch((e) => {
    if (e && e.name === 'AbortError') return;
    fileName.textContent = `ERRO play: ${e}`;
  });
}

function togglePlay() {
  if (!duration) return;
  if (player.paused) play();
  else player.pause();
}

function onFrame() {
  frameRequest = null;
  if (player.paused) return;
  if (looping && playerMs() >= outMs - 16) {
    player.pause();
    seek(outMs);
  }
  renderTimeline();
  frameRequest = requestAnimationFrame(onFrame);
}

player.addEventListener('play', () => {
  playBtn.textContent = '❚❚';
  if (frameRequest === null) frameRequest = requestAnimationFrame(onFrame);
});
player.addEventListener('pause', () => {
  playBtn.textContent = '▶';
  stopLoop();
});
player.addEventListener('timeupdate', renderTimeline);
player.addEventListener('seeked', renderTimeline);

// Nothing of an earlier video may stay on screen while none is loaded.
function clearLoadedVideo() {
  duration = 0;
  exportBtn.disabled = true;
  applyBtn.disabled = true;
  $('ruler').replaceChildren();
  $('sel-len').textContent = '';
  $('cur-time').textContent = '0:00';
  $('dur-time').textContent = '0:00';
  for (const def of lanes) renderLane(def);
}

function dropSource() {
  clearLoadedVideo();
  player.removeAttribute('src');
  player.load();
}

player.addEventListener('error', () => {
  if (!player.getAttribute('src')) return;
  const err = player.error;
  fileName.textContent = `ERRO mídia: code=${err ? err.code : ''} ${(err && err.message) || ''}`;
  dropSource();
});

player.addEventListener('loadedmetadata', () => {
  const d = player.duration;
  if (!Number.isFinite(d) || d * 1000 < 1) {
    fileName.textContent = 'ERRO mídia: duração desconhecida';
    dropSource();
    return;
  }
  duration = Math.floor(d * 1000);
  exportBtn.disabled = false;
  applyBtn.disabled = false;
  $('dur-time').textContent = durationText(duration);
  if (fileName.textContent.startsWith('⏳ ')) fileName.textContent = fileName.textContent.slice(2);
  if (outMs <= 0 || outMs > duration) outMs = duration;
  inMs = Math.max(0, Math.min(inMs, Math.max(0, outMs - MIN_TRIM_MS)));
  redrawAll();
});

function preview() {
  if (!duration) return;
  if (looping) {
    player.pause();
    return;
  }
  looping = true;
  $('loop-badge').classList.remove('hidden');
  previewBtn.classList.add('on');
  seek(inMs);
  play();
}

// ---- answering the main page ----

function hideEditor() {
  player.pause();
  stopLoop();
  // A hidden editor keeps no video: its decoder and frames would stay for the life of the
  // program (the next session loads its take again).
  dropSource();
  me.hide().catch((e) => console.error('editor hide:', e));
}

function applyMarks(exportNow) {
  if (!duration) return;
  const whole = inMs <= 0 && outMs >= duration;
  const marks = { inMs: whole ? null : inMs, outMs: whole ? null : outMs, path, exportNow };
  if (zoomsEdited) marks.zooms = zooms.map((b) => [...b]);
  if (holosEdited) marks.holos = holos.map((b) => [...b]);
  emit('editor-apply', marks).catch((e) => console.error('editor-apply:', e));
  hideEditor();
}

const copyBlocks = (list) => (Array.isArray(list) ? list.filter(Array.isArray).map((b) => [...b]) : []);

function openSession(s) {
  zooms = copyBlocks(s.zooms);
  holos = copyBlocks(s.holos);
  samples = copyBlocks(s.samples);
  monitorW = s.monitorW > 0 ? s.monitorW : 1920;
  monitorH = s.monitorH > 0 ? s.monitorH : 1080;
  zoomsEdited = false;
  holosEdited = false;
  inMs = s.inMs ?? 0;
  outMs = s.outMs ?? 0;
  stopLoop();
  path = typeof s.path === 'string' ? s.path : '';
  const name = typeof s.name === 'string' ? s.name : '';
  fileName.title = path;
  const src = convertFileSrc(path);
  if (player.getAttribute('src') !== src) {
    fileName.textContent = `⏳ ${name}`;
    clearLoadedVideo();
    player.src = src;
    player.load();
    return;
  }
  if (!duration) {
    fileName.textContent = `⏳ ${name}`;
    return;
  }
  fileName.textContent = name;
  if (outMs <= 0 || outMs > duration) outMs = duration;
  renderTimeline();
  for (const def of lanes) {
    normaliseLane(def);
    renderLane(def);
  }
}

// ---- controls and keys ----

playBtn.addEventListener('click', togglePlay);
previewBtn.addEventListener('click', preview);
$('mark-in').addEventListener('click', markIn);
$('mark-out').addEventListener('click', markOut);
$('zoom-add').addEventListener('click', () => addBlock(lanes[0]));
$('holo-add').addEventListener('click', () => addBlock(lanes[1]));
$('cancel-btn').addEventListener('click', hideEditor);
applyBtn.addEventListener('click', () => applyMarks(false));
exportBtn.addEventListener('click', () => applyMarks(true));
dragHandle($('handle-in'), true);
dragHandle($('handle-out'), false);
scrubTimeline($('timeline'));
scrubTimeline($('ruler'));

// Enter belongs to the control that has the focus; only with none does it export.
function focusedControl(target) {
  return target instanceof Element && !!target.closest('button, input, select, textarea, a[href], [contenteditable="true"]');
}

// Space plays or pauses whatever has the focus: a button clicked last must not take it
// (a button acts on the key's release, so that is held back too).
document.addEventListener('keyup', (e) => {
  if (e.key === ' ') e.preventDefault();
});

document.addEventListener('keydown', (e) => {
  if (e.key === ' ') {
    e.preventDefault();
    if (!e.repeat) togglePlay();
    return;
  }
  if (e.key === 'Enter') {
    if (focusedControl(e.target)) return;
    e.preventDefault();
    applyMarks(true);
    return;
  }
  if (e.key === 'i' || e.key === 'I') markIn();
  else if (e.key === 'o' || e.key === 'O') markOut();
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    if (!duration) return;
    stopLoop();
    const step = e.ctrlKey ? 100 : e.shiftKey ? 5000 : 1000;
    seek(playerMs() + (e.key === 'ArrowRight' ? step : -step));
    renderTimeline();
  } else if (e.key === 'Escape') {
    // Handled here: a key the web view hands back to a window hidden meanwhile would take
    // the first key of its next showing with it.
    e.preventDefault();
    hideEditor();
  }
});

let resizeRequest = null;
window.addEventListener('resize', () => {
  if (resizeRequest !== null) return;
  resizeRequest = requestAnimationFrame(() => {
    resizeRequest = null;
    redrawAll();
  });
});

window.addEventListener('error', (e) => {
  const file = String(e.filename || '').split('/').pop();
  fileName.textContent = `ERRO: ${e.message} @ ${file}:${e.lineno}`;
});
window.addEventListener('unhandledrejection', (e) => {
  fileName.textContent = `ERRO (promise): ${e.reason}`;
});

me.onCloseRequested((e) => {
  e.preventDefault();
  hideEditor();
}).catch((e) => console.error('close:', e));

listen('editor-open', (e) => openSession(e.payload || {}))
  .then(() => emit('editor-ready'))
  .catch((e) => console.error('editor-open:', e));
