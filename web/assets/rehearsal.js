// The live rehearsal in the Cursor sheet: a fake cursor in the chosen look glides onto a
// button-like target and the chosen click effect plays, with the export's envelopes at
// a smaller scale. It runs only while the sheet is open in custom-cursor mode.
import { applyCursorArt, cursorPrefs } from '/assets/cursor-sheet.js';
import { onPageEvent } from '/assets/page-events.js';

const SVG = 'http://www.w3.org/2000/svg';
const LOOP_MS = 3200;
const START = [18, 14];
const TARGET = [96, 66];
const MOVE_FROM = 200;
const MOVE_MS = 1100;
const HOVER_FROM = 1300;
const CLICK_FROM = 1600;
const CLICK_MS = 600;
const K = 0.62; // effect scale
const CURSOR_SCALE = 0.66;
const TIPS = [[12, 6], [13, 8], [12, 5], [12, 7]];
const EFFECT_NAMES = ['sem efeito', 'Pouso', 'Pulso', 'Anel', 'Sonar', 'Faísca', 'Tinta'];
const DARK = '#0a0a10';
const BODY_IDLE = '#1c1e28';
const BODY_HOVER = '#262a3a';

export const easeOutCubic = (x) => 1 - (1 - x) ** 3;
export const easeOutQuint = (x) => 1 - (1 - x) ** 5;

// The export's left-button colours for the default white; otherwise the colour itself
// as halo and a ring moved three quarters toward white.
export function rehearsalPalette(color) {
  if (color === '#fafafc') return { halo: 'rgb(137,124,255)', ring: 'rgb(245,243,255)' };
  const n = /^#[0-9a-fA-F]{6}$/.test(String(color)) ? parseInt(String(color).slice(1), 16) : 0xfafafc;
  const rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  const ring = rgb.map((c) => c + Math.round((255 - c) * 0.75));
  return { halo: `rgb(${rgb.join(',')})`, ring: `rgb(${ring.join(',')})` };
}

let frameRequest = 0;
/** @type {Record<string, Element>} */
let els = {};
let loopStart = 0;

const $ = (id) => document.getElementById(id);

function node(tag, attrs, parent) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  if (parent) parent.appendChild(el);
  return el;
}

function sheetOpen() {
  const sheet = $('view-cursor');
  return !!sheet && sheet.classList.contains('open');
}

function gridDisabled() {
  const grid = $('custom-section');
  return !grid || grid.classList.contains('disabled');
}

function buildScene(svg, p) {
  const { halo, ring } = rehearsalPalette(p.color);
  const [cx, cy] = TARGET;
  svg.textContent = '';
  els = {};
  const defs = node('defs', {}, svg);
  const grad = node('radialGradient', { id: 'pvg' }, defs);
  node('stop', { offset: '0.35', 'stop-color': halo, 'stop-opacity': 1 }, grad);
  node('stop', { offset: '1', 'stop-color': halo, 'stop-opacity': 0 }, grad);
  const shadow = node('filter', { id: 'pv-sombra', x: '-50%', y: '-50%', width: '200%', height: '200%' }, defs);
  node('feDropShadow', { dx: 1, dy: 2, stdDeviation: 1, 'flood-color': '#000', 'flood-opacity': 0.55 }, shadow);

  const alvo = node('g', { id: 'pv-alvo' }, svg);
  els.body = node('rect', { x: 66, y: 55, width: 60, height: 22, rx: 6, fill: BODY_IDLE, stroke: '#313444', 'stroke-width': 1 }, alvo);
  node('rect', { x: 75, y: 63.5, width: 42, height: 5, rx: 2.5, fill: '#3c3f52' }, alvo);

  const at = { cx, cy };
  els.halo = node('circle', { id: 'pv-halo', ...at, r: 0, fill: 'url(#pvg)', opacity: 0 }, svg);
  for (const id of ['pv-a0s', 'pv-a0', 'pv-a1s', 'pv-a1']) {
    els[id] = node('circle', { id, ...at, r: 0, fill: 'none', stroke: id.endsWith('s') ? DARK : ring, opacity: 0 }, svg);
  }
  els.core = node('circle', { id: 'pv-core', ...at, r: 9 * K, fill: ring, opacity: 0 }, svg);
  els.gota = node('circle', { id: 'pv-gota', ...at, r: 0, fill: ring, opacity: 0 }, svg);
  if (p.clickStyle === 5) {
    for (let j = 0; j < 6; j++) {
      for (const [id, stroke] of [[`pv-fs${j}`, DARK], [`pv-f${j}`, ring]]) {
        els[id] = node('line', { id, x1: 0, y1: 0, x2: 0, y2: 0, stroke, 'stroke-linecap': 'round', opacity: 0 }, svg);
      }
    }
  }

  // The cursor is the shape button's own drawing, so both always look alike.
  const shape = [0, 1, 2, 3].includes(p.shape) ? p.shape : 0;
  const cur = node('g', { id: 'pv-cur', class: `cur-art cur-s${shape}` }, svg);
  const art = document.querySelector(`#shape-grid [data-shape="${shape}"] svg`);
  if (art) for (const child of art.children) cur.appendChild(child.cloneNode(true));
  applyCursorArt(/** @type {HTMLElement} */ (/** @type {unknown} */ (cur)), p);
  if (p.shadow) cur.setAttribute('filter', 'url(#pv-sombra)');
  els.cur = cur;
  els.tip = /** @type {any} */ (TIPS[shape]);
}

const set = (el, attrs) => {
  if (!el) return;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
};

const EFFECT_IDS = ['halo', 'pv-a0s', 'pv-a0', 'pv-a1s', 'pv-a1', 'core', 'gota',
  ...[0, 1, 2, 3, 4, 5].flatMap((j) => [`pv-fs${j}`, `pv-f${j}`])];

function drawEffect(style, e) {
  if (e >= 1) {
    for (const id of EFFECT_IDS) set(els[id], { opacity: 0 });
    return;
  }
  const [cx, cy] = TARGET;
  if (style === 1) {
    const h = e < 0.12 ? easeOutCubic(e / 0.12) : (1 - (e - 0.12) / 0.88) ** 2;
    set(els.halo, { r: 34 * (1 - 0.25 * easeOutCubic(e)) * K, opacity: (h * 95) / 255 });
    const d = Math.min(e / 0.08, 1) * (1 - e) ** 1.3;
    const r = (16 + 36 * (1 - easeOutQuint(e))) * K;
    const w = 2 + 1.5 * easeOutQuint(e);
    set(els['pv-a0'], { r, 'stroke-width': w * K, opacity: (d * 230) / 255 });
    set(els['pv-a0s'], { r, 'stroke-width': (w + 2.4) * K, opacity: (d * 110) / 255 });
  } else if (style === 2) {
    const p = e < 0.1 ? easeOutCubic(e / 0.1) : (1 - (e - 0.1) / 0.9) ** 1.8;
    set(els.halo, { r: (26 + 14 * easeOutCubic(e)) * K, opacity: (p * 150) / 255 });
    set(els.core, { opacity: (p * (1 - Math.min(e / 0.45, 1)) * 210) / 255 });
  } else if (style === 3) {
    const a = 10 + 44 * easeOutCubic(e);
    const w = 3.4 - 1.8 * e;
    const f = Math.min(e / 0.06, 1) * (1 - e) ** 1.4;
    set(els.halo, { r: 0.8 * a * K, opacity: (f * 45) / 255 });
    set(els['pv-a0'], { r: a * K, 'stroke-width': w * K, opacity: (f * 230) / 255 });
    set(els['pv-a0s'], { r: a * K, 'stroke-width': (w + 2.4) * K, opacity: (f * 110) / 255 });
  } else if (style === 4) {
    for (const k of [0, 1]) {
      const ringEl = els[`pv-a${k}`];
      const under = els[`pv-a${k}s`];
      const q = e - (k * 70) / 600;
      if (q <= 0) {
        set(ringEl, { opacity: 0 });
        set(under, { opacity: 0 });
        continue;
      }
      const r = (5 + 22 * easeOutCubic(q)) * K;
      const f = Math.min(q / 0.06, 1) * (1 - q) ** 1.5 * 0.6;
      set(ringEl, { r, 'stroke-width': 2.2 * K, opacity: (f * 230) / 255 });
      set(under, { r, 'stroke-width': 3.3 * K, opacity: (f * 90) / 255 });
    }
  } else if (style === 5) {
    const f = Math.min(e / 0.08, 1) * (1 - e) ** 1.6;
    const inner = (21 + 8 * easeOutCubic(e)) * K;
    const outer = (30 + 8 * easeOutCubic(e)) * K;
    for (let j = 0; j < 6; j++) {
      const a = (j * Math.PI) / 3;
      const ends = {
        x1: cx + inner * Math.cos(a), y1: cy + inner * Math.sin(a),
        x2: cx + outer * Math.cos(a), y2: cy + outer * Math.sin(a),
      };
      set(els[`pv-f${j}`], { ...ends, 'stroke-width': 1.9 * K, opacity: (f * 235) / 255 });
      set(els[`pv-fs${j}`], { ...ends, 'stroke-width': 3.4 * K, opacity: (f * 90) / 255 });
    }
  } else if (style === 6) {
    set(els.gota, { r: (4 + 28 * easeOutCubic(e)) * K, opacity: Math.min(e / 0.08, 1) * (1 - e) ** 1.7 * 0.4 });
  }
}

export function drawRehearsalFrame(t) {
  const m = t <= MOVE_FROM ? 0 : Math.min((t - MOVE_FROM) / MOVE_MS, 1);
  const k = easeOutCubic(m);
  const x = START[0] + (TARGET[0] - START[0]) * k;
  const y = START[1] + (TARGET[1] - START[1]) * k;
  const [tx, ty] = /** @type {number[]} */ (/** @type {unknown} */ (els.tip));
  set(els.cur, { transform: `translate(${x - CURSOR_SCALE * tx} ${y - CURSOR_SCALE * ty}) scale(${CURSOR_SCALE})` });
  set(els.body, { fill: t >= HOVER_FROM ? BODY_HOVER : BODY_IDLE });
  const e = t >= CLICK_FROM ? Math.min((t - CLICK_FROM) / CLICK_MS, 1) : 1;
  drawEffect(cursorPrefs.clickStyle, e);
}

function tick() {
  drawRehearsalFrame((performance.now() - loopStart) % LOOP_MS);
  frameRequest = requestAnimationFrame(tick);
}

export function restartRehearsal() {
  if (frameRequest) cancelAnimationFrame(frameRequest);
  frameRequest = 0;
  const name = EFFECT_NAMES[cursorPrefs.clickStyle];
  const legend = $('ensaio-legenda');
  if (legend) legend.textContent = `clique: ${name === undefined ? '' : name}`;
  if (!sheetOpen() || gridDisabled()) return;
  const svg = $('click-preview-svg');
  if (!svg) return;
  buildScene(svg, cursorPrefs);
  loopStart = performance.now();
  drawRehearsalFrame(0);
  frameRequest = requestAnimationFrame(tick);
}

export function initRehearsal() {
  onPageEvent('cursor-view-changed', restartRehearsal);
}
