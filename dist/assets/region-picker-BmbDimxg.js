// The region picker: the user drags a rectangle over the monitor the window covers; the
// answer is in that monitor's physical pixels, with even sizes of at least 100, inside it.
import { emit, listen } from '/assets/event-MXkxvsTI.js';

const MIN_SIDE = 100;

const sel = document.getElementById('sel');
const badge = document.getElementById('badge');

let monitorW = 1920;
let monitorH = 1080;
let dragging = false;
let anchor = { x: 0, y: 0 };

// Page pixels to monitor pixels; Math.round takes an exact half towards +infinity.
const toMonitorX = (px) => Math.round((px / window.innerWidth) * monitorW);
const toMonitorY = (py) => Math.round((py / window.innerHeight) * monitorH);
const even = (n) => n - (n & 1);

function rectTo(x, y) {
  return {
    x1: Math.min(anchor.x, x), x2: Math.max(anchor.x, x),
    y1: Math.min(anchor.y, y), y2: Math.max(anchor.y, y),
  };
}

function reset() {
  dragging = false;
  sel.classList.add('hidden');
  badge.classList.add('hidden');
}

function update(x, y) {
  const r = rectTo(x, y);
  Object.assign(sel.style, {
    left: `${r.x1}px`, top: `${r.y1}px`, width: `${r.x2 - r.x1}px`, height: `${r.y2 - r.y1}px`,
  });
  // The badge shows the scaled size before evening and clipping.
  const w = toMonitorX(r.x2) - toMonitorX(r.x1);
  const h = toMonitorY(r.y2) - toMonitorY(r.y1);
  badge.textContent = `${w} × ${h}`;
  badge.style.left = `${r.x2 + 8}px`;
  badge.style.top = `${r.y2 + 8}px`;
  badge.classList.remove('hidden');
}

// One axis of the answer: start and size, the start kept at or after 0 (a release
// beyond the near edge keeps the far edge where it was drawn), the end inside `limit`.
function clipAxis(start, size, limit) {
  let s = start;
  let n = even(size);
  if (s < 0) {
    n = even(n + s);
    s = 0;
  }
  if (s + n > limit) n = even(limit - s);
  return [s, Math.max(0, n)];
}

function regionOf(r) {
  const x0 = toMonitorX(r.x1);
  const y0 = toMonitorY(r.y1);
  const [x, w] = clipAxis(x0, toMonitorX(r.x2) - x0, monitorW);
  const [y, h] = clipAxis(y0, toMonitorY(r.y2) - y0, monitorH);
  return { x, y, w, h };
}

window.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  e.preventDefault();
  dragging = true;
  anchor = { x: e.clientX, y: e.clientY };
  sel.classList.remove('hidden');
  update(e.clientX, e.clientY);
});

window.addEventListener('mousemove', (e) => {
  if (dragging) update(e.clientX, e.clientY);
});

window.addEventListener('mouseup', (e) => {
  if (!dragging) return;
  const region = regionOf(rectTo(e.clientX, e.clientY));
  reset();
  if (region.w < MIN_SIDE || region.h < MIN_SIDE) return;
  emit('region-picked', region).catch((err) => console.error('region-picked:', err));
});

window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  // Handled here: a key the web view hands back to a window hidden meanwhile would take
  // the first key of its next showing with it.
  e.preventDefault();
  reset();
  emit('region-cancel').catch((err) => console.error('region-cancel:', err));
});

listen('region-pick-arm', (e) => {
  const p = e.payload || {};
  if (Number.isFinite(p.w) && p.w > 0) monitorW = Math.round(p.w);
  if (Number.isFinite(p.h) && p.h > 0) monitorH = Math.round(p.h);
  reset();
}).catch((err) => console.error('region-pick-arm:', err));
