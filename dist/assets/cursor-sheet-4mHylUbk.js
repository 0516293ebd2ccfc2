// The Cursor sheet: how an export draws the cursor of a custom-cursor take. The choice
// is one record kept in local storage and read by the export flow and the rehearsal.
import { byId, logFailure } from '/assets/page-state-wROaRICZ.js';
import { notify } from '/assets/page-events-OxSEPhtx.js';

const STORAGE_KEY = 'cursorPrefs';

export const CURSOR_DEFAULTS = Object.freeze({
  shape: 0,
  color: '#fafafc',
  outline: true,
  shadow: true,
  clickStyle: 1,
  smoothTime: 0.12,
  doubleFps: true,
  motionEngine: 2,
  cursorLeadMs: 0,
});

export const PALETTE = Object.freeze([
  '#fafafc', '#16171c', '#4a4f5c', '#897cff', '#6ed7ff',
  '#ff8cbe', '#ffd166', '#7be495', '#ff9f5a', '#ff6b6b',
]);

const isInt = (v) => Number.isInteger(v);

// Members of the stored text are laid over the defaults. The three choices with a fixed
// set of values fall back when out of range; the two without a control are fixed.
export function parseCursorPrefs(text) {
  if (text === null || text === undefined) return { ...CURSOR_DEFAULTS };
  try {
    const stored = JSON.parse(text);
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...CURSOR_DEFAULTS };
    const p = { ...CURSOR_DEFAULTS, ...stored };
    if (!(isInt(p.shape) && p.shape >= 0 && p.shape <= 3)) p.shape = 0;
    if (!(p.motionEngine === 2 || p.motionEngine === 3)) p.motionEngine = 2;
    if (!(isInt(p.clickStyle) && p.clickStyle >= 0 && p.clickStyle <= 6)) p.clickStyle = 1;
    p.cursorLeadMs = 0;
    p.doubleFps = true;
    // A hand-edited text may hold any JSON: a member of the wrong type would make the
    // exporter refuse the whole style, so it gets its default.
    if (typeof p.color !== 'string') p.color = CURSOR_DEFAULTS.color;
    if (typeof p.outline !== 'boolean') p.outline = CURSOR_DEFAULTS.outline;
    if (typeof p.shadow !== 'boolean') p.shadow = CURSOR_DEFAULTS.shadow;
    if (typeof p.smoothTime !== 'number' || !Number.isFinite(p.smoothTime)) p.smoothTime = CURSOR_DEFAULTS.smoothTime;
    return p;
  } catch {
    return { ...CURSOR_DEFAULTS };
  }
}

// One object for the page's life: the other modules keep a reference to it.
/** @type {Record<string, any>} */
export const cursorPrefs = { ...CURSOR_DEFAULTS };

export function loadCursorPrefs() {
  let text;
  try {
    text = localStorage.getItem(STORAGE_KEY);
  } catch {
    text = null;
  }
  for (const k of Object.keys(cursorPrefs)) delete cursorPrefs[k];
  Object.assign(cursorPrefs, parseCursorPrefs(text));
  return cursorPrefs;
}

// The record's own fields first, in their order, then whatever else storage carried.
export function saveCursorPrefs() {
  const out = {};
  for (const k of Object.keys(CURSOR_DEFAULTS)) out[k] = cursorPrefs[k];
  for (const [k, v] of Object.entries(cursorPrefs)) if (!(k in out)) out[k] = v;
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(out));
  } catch (e) {
    logFailure('cursorPrefs:', e);
  }
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

// What of the record goes into an export's style: only the fields the exporter reads,
// each of its type (a field of another type is left out and the exporter takes its
// default). Extra members that storage carried stay in storage.
export function cursorStyleFields(p = cursorPrefs) {
  const style = {};
  const typed = {
    shape: (v) => isInt(v) && v >= 0 && v <= 255,
    color: (v) => typeof v === 'string',
    outline: (v) => typeof v === 'boolean',
    shadow: (v) => typeof v === 'boolean',
    clickStyle: (v) => isInt(v) && v >= 0 && v <= 255,
    smoothTime: (v) => typeof v === 'number' && Number.isFinite(v),
    doubleFps: (v) => typeof v === 'boolean',
    motionEngine: (v) => isInt(v) && v >= 0 && v <= 255,
    cursorLeadMs: (v) => isInt(v) && Math.abs(v) <= 2147483647,
  };
  for (const [k, ok] of Object.entries(typed)) if (ok(p[k])) style[k] = p[k];
  return style;
}

// Dark colours get a light outline and body, light ones a dark outline; the exporter
// picks its outline by the same luma and threshold.
export function isDarkCursorColor(color) {
  if (typeof color !== 'string' || !HEX6.test(color)) return false;
  const n = parseInt(color.slice(1), 16);
  const r = (n >> 16) & 255;
  const g = (n >> 8) & 255;
  const b = n & 255;
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 < 0.35;
}

// The custom properties that colour a shape drawing: fill, outline and alternative body.
export function cursorArtVars(color) {
  const dark = isDarkCursorColor(color);
  return {
    '--cur-cor': color,
    '--cur-contorno': dark ? '#f2f3f7' : '#191b23',
    '--cur-alt': dark ? '#e9eaf0' : '#fff',
  };
}

export function applyCursorArt(el, p = cursorPrefs) {
  for (const [k, v] of Object.entries(cursorArtVars(String(p.color)))) el.style.setProperty(k, v);
  el.classList.toggle('no-outline', p.outline === false);
}

const $ = byId;

function setActive(container, selector, matches) {
  for (const b of container.querySelectorAll(selector)) b.classList.toggle('active', matches(b));
}

export function smoothLabel(seconds) {
  return `${Math.round(Number(seconds) * 1000)} ms`;
}

export function buildSwatches() {
  const row = $('swatch-row');
  row.textContent = '';
  PALETTE.forEach((c, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'swatch';
    b.dataset.color = c;
    b.style.background = c;
    b.title = i === 0 ? 'Branco (padrão)' : c;
    b.setAttribute('aria-label', b.title);
    row.appendChild(b);
  });
}

function change(mutate) {
  mutate(cursorPrefs);
  saveCursorPrefs();
  refreshCursorSheet();
}

export function wireCursorSheet() {
  const on = (id, sel, fn) => {
    $(id).addEventListener('click', (ev) => {
      const b = /** @type {HTMLElement|null} */ (/** @type {HTMLElement} */ (ev.target).closest(sel));
      if (b && $(id).contains(b)) fn(b);
    });
  };
  on('shape-grid', '[data-shape]', (b) => change((p) => { p.shape = Number(b.dataset.shape); }));
  on('outline-mode', '[data-outline]', (b) => change((p) => { p.outline = b.dataset.outline === '1'; }));
  on('swatch-row', '[data-color]', (b) => change((p) => { p.color = b.dataset.color; }));
  on('click-style', '[data-click]', (b) => change((p) => { p.clickStyle = Number(b.dataset.click); }));
  on('engine-mode', '[data-engine]', (b) => change((p) => { p.motionEngine = Number(b.dataset.engine); }));
  $('shadow-toggle').addEventListener('click', () => change((p) => { p.shadow = !p.shadow; }));
  const slider = /** @type {HTMLInputElement} */ ($('smooth-slider'));
  // Dragging stores every step but leaves the rehearsal running: its motion does not
  // depend on the smoothing.
  slider.addEventListener('input', () => {
    cursorPrefs.smoothTime = Number(slider.value);
    $('smooth-value').textContent = smoothLabel(cursorPrefs.smoothTime);
    saveCursorPrefs();
  });
}

export function refreshCursorSheet() {
  const p = cursorPrefs;
  const grid = $('shape-grid');
  setActive(grid, '[data-shape]', (b) => Number(b.dataset.shape) === p.shape);
  applyCursorArt(grid, p);
  setActive($('swatch-row'), '[data-color]', (b) => b.dataset.color === p.color);
  setActive($('outline-mode'), '[data-outline]', (b) => (b.dataset.outline === '1') === (p.outline !== false));
  setActive($('click-style'), '[data-click]', (b) => Number(b.dataset.click) === p.clickStyle);
  setActive($('engine-mode'), '[data-engine]', (b) => Number(b.dataset.engine) === p.motionEngine);
  const shadow = $('shadow-toggle');
  shadow.classList.toggle('on', !!p.shadow);
  shadow.setAttribute('aria-checked', p.shadow ? 'true' : 'false');
  const slider = /** @type {HTMLInputElement} */ ($('smooth-slider'));
  slider.value = String(p.smoothTime);
  $('smooth-value').textContent = smoothLabel(p.smoothTime);
  const faithful = p.motionEngine === 3;
  slider.disabled = faithful;
  slider.classList.toggle('off', faithful);
  $('smooth-group').classList.toggle('off', faithful);
  notify('cursor-view-changed');
}

export function initCursorSheet() {
  buildSwatches();
  wireCursorSheet();
  refreshCursorSheet();
}

loadCursorPrefs();
