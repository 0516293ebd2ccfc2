// The chooser: whole monitor, a region, or one window from a live grid. It answers at
// most once per arming and hides its own window before it answers. Window titles and
// executable names come from other programs: they reach the page only as text.
import { emit, invoke, listen } from '/assets/event-MXkxvsTI.js';
import { getCurrentWindow } from '/assets/window-owV28ouo.js';

const LAST_KEY = 'ondararec.ultimaJanela';
const LIST_MS = 1500;
const THUMB_MS = 200;
const THUMB_WIDTH = 360;
const COLUMNS = 4;

const me = getCurrentWindow();
const $ = (id) => document.getElementById(id);
const veil = $('veil');
const cards = $('card');
const picker = $('picker');
const fullBtn = $('full');
const search = /** @type {HTMLInputElement} */ ($('busca'));
const grid = $('grade');

let decided = false;
let focusSeen = false;
let windows = [];
let monitors = [];
let selected = 0;
const thumbs = new Map(); // hwnd -> JPEG data URL, or "" after a failed request
let listTimer = null;
let thumbTimer = null;
let thumbBusy = false;
let turn = 0;

const pickerOpen = () => !picker.classList.contains('hidden');

// Accents and letter case do not matter to the filter.
function fold(text) {
  return String(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function lastPicked() {
  try {
    const v = JSON.parse(localStorage.getItem(LAST_KEY));
    return v && typeof v === 'object' && typeof v.exe === 'string' ? v : null;
  } catch {
    return null;
  }
}

function matchesLast(w, last) {
  return !!last && String(w.exe).toLowerCase() === last.exe.toLowerCase() && w.classe === last.classe;
}

function filtered() {
  const q = fold(search.value.trim());
  if (!q) return windows;
  return windows.filter((w) => fold(`${w.titulo} ${w.exe}`).includes(q));
}

function monitorNumber(w) {
  if (monitors.length < 2 || w.minimizada) return null;
  const cx = w.x + w.w / 2;
  const cy = w.y + w.h / 2;
  const i = monitors.findIndex((m) => cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h);
  return i < 0 ? null : i + 1;
}

function badgeLetters(w) {
  const source = w.exe || w.titulo || '?';
  return source.replace(/\.exe$/i, '').slice(0, 2).toUpperCase() || '?';
}

function el(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

// Only picture addresses of our own making are used as sources.
const isImageData = (v) => typeof v === 'string' && v.startsWith('data:image/');

function iconOf(w, className) {
  if (isImageData(w.icone)) {
    const img = el('img', className);
    img.src = w.icone;
    img.alt = '';
    return img;
  }
  return el('div', `${className} letras`, badgeLetters(w));
}

function metaOf(w) {
  const parts = [w.exe || '—'];
  if (w.minimizada) {
    parts.push('minimizada');
  } else {
    parts.push(`${w.w}×${w.h}`);
    const n = monitorNumber(w);
    if (n !== null) parts.push(`monitor ${n}`);
  }
  return parts.join(' · ');
}

function cardOf(w, index, last) {
  const card = el('button', 'jan');
  card.type = 'button';
  card.title = w.titulo;
  card.tabIndex = -1;
  const frame = el('div', 'quadro');
  const thumb = thumbs.get(w.hwnd);
  let picture;
  if (!w.minimizada && thumb) {
    picture = el('img', 'foto');
    picture.src = thumb;
    picture.alt = '';
  } else {
    picture = iconOf(w, 'grande');
  }
  picture.dataset.hwnd = String(w.hwnd);
  frame.append(picture);
  if (matchesLast(w, last)) frame.append(el('span', 'chip esq ultima', 'última gravada'));
  else if (w.minimizada) frame.append(el('span', 'chip esq', 'minimizada'));
  if (w.telaCheia) frame.append(el('span', 'chip dir', 'tela cheia'));
  frame.append(el('span', 'convite', 'Gravar esta'));
  const foot = el('div', 'rodape-jan');
  const texts = el('div', 'textos');
  texts.append(el('span', 'nome', w.titulo), el('span', 'meta', metaOf(w)));
  foot.append(iconOf(w, 'icone'), texts);
  card.append(frame, foot);
  card.addEventListener('click', () => pickWindow(w));
  card.addEventListener('mouseenter', () => select(index));
  return card;
}

function draw() {
  const list = filtered();
  if (selected >= list.length) selected = Math.max(0, list.length - 1);
  const last = lastPicked();
  if (!list.length) {
    grid.replaceChildren(el('div', 'grade-vazia', windows.length ? 'Nenhuma janela com esse nome.' : 'Procurando janelas…'));
    return;
  }
  grid.replaceChildren(...list.map((w, i) => cardOf(w, i, last)));
  markSelected();
}

function markSelected() {
  const all = grid.querySelectorAll('.jan');
  all.forEach((c, i) => c.classList.toggle('sel', i === selected));
  const cur = all[selected];
  if (cur) cur.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function select(index) {
  selected = index;
  markSelected();
}

function moveSelection(delta) {
  const n = filtered().length;
  if (!n) return;
  select(Math.min(n - 1, Math.max(0, selected + delta)));
}

function stopTimers() {
  if (listTimer !== null) clearInterval(listTimer);
  if (thumbTimer !== null) clearInterval(thumbTimer);
  listTimer = null;
  thumbTimer = null;
}

async function hideMe() {
  try {
    await me.hide();
  } catch (e) {
    console.error('chooser hide:', e);
  }
}

async function answer(choice) {
  if (decided) return;
  decided = true;
  stopTimers();
  await hideMe();
  emit('chooser-pick', choice).catch((e) => console.error('chooser-pick:', e));
}

async function pickWindow(w) {
  if (!w || decided) return;
  decided = true;
  stopTimers();
  try {
    localStorage.setItem(LAST_KEY, JSON.stringify({ exe: w.exe, classe: w.classe }));
  } catch {
    // Not remembered this time.
  }
  await hideMe();
  const { hwnd, exe, classe, titulo, x, y, w: width, h, minimizada } = w;
  emit('chooser-janela', { hwnd, exe, classe, titulo, x, y, w: width, h, minimizada })
    .catch((e) => console.error('chooser-janela:', e));
}

async function refreshList() {
  let answerList;
  try {
    answerList = await invoke('list_windows');
  } catch (e) {
    console.error('list_windows:', e);
    return;
  }
  if (!Array.isArray(answerList)) return;
  const last = lastPicked();
  const sorted = [...answerList.filter((w) => matchesLast(w, last)), ...answerList.filter((w) => !matchesLast(w, last))];
  const before = filtered()[selected];
  windows = sorted;
  if (before) {
    const at = filtered().findIndex((w) => w.hwnd === before.hwnd);
    if (at >= 0) selected = at;
  }
  if (pickerOpen()) draw();
}

// At each arming the list, the monitors and the first cards' thumbnails are fetched
// while the cards show, so that "Janela" opens on a full list with its pictures, the
// first time as every time after (listing the windows and grabbing them can take
// seconds on a busy desktop).
const PREFETCH_THUMBS = COLUMNS * 2;
let prefetchTurn = 0;

async function prefetch() {
  const mine = ++prefetchTurn;
  invoke('list_monitors').then((m) => { if (Array.isArray(m)) monitors = m; }, () => {});
  await refreshList();
  for (const w of windows.filter((x) => !x.minimizada).slice(0, PREFETCH_THUMBS)) {
    if (mine !== prefetchTurn || decided || pickerOpen()) return;
    if (thumbs.has(w.hwnd)) continue;
    try {
      const img = await invoke('window_thumb', { hwnd: w.hwnd, larg: THUMB_WIDTH });
      if (mine === prefetchTurn) thumbs.set(w.hwnd, isImageData(img) ? img : '');
    } catch {
      if (mine === prefetchTurn) thumbs.set(w.hwnd, '');
    }
  }
}

async function thumbTurn() {
  if (thumbBusy) return;
  const candidates = filtered().filter((w) => !w.minimizada);
  if (!candidates.length) return;
  const w = candidates[turn % candidates.length];
  turn += 1;
  thumbBusy = true;
  try {
    const img = await invoke('window_thumb', { hwnd: w.hwnd, larg: THUMB_WIDTH });
    const had = !!thumbs.get(w.hwnd);
    thumbs.set(w.hwnd, isImageData(img) ? img : '');
    const shown = [...grid.querySelectorAll('img.foto')].map((n) => /** @type {HTMLImageElement} */ (n)).find((n) => n.dataset.hwnd === String(w.hwnd));
    if (shown && isImageData(img)) shown.src = img;
    else if (!had && isImageData(img)) draw();
  } catch {
    thumbs.set(w.hwnd, '');
  } finally {
    thumbBusy = false;
  }
}

function openPicker() {
  if (decided) return;
  cards.classList.add('hidden');
  picker.classList.remove('hidden');
  search.value = '';
  selected = 0;
  // What the arming fetched shows at once; the refreshes follow.
  draw();
  search.focus();
  invoke('list_monitors').then((m) => { if (Array.isArray(m)) monitors = m; }, () => {});
  stopTimers();
  refreshList();
  listTimer = setInterval(refreshList, LIST_MS);
  thumbTimer = setInterval(thumbTurn, THUMB_MS);
}

function backToCards() {
  stopTimers();
  picker.classList.add('hidden');
  cards.classList.remove('hidden');
  fullBtn.focus();
}

// Every key the page acts on is marked handled. A key left unhandled goes back from the
// web view to its window, and when the window has hidden itself meanwhile (an answer
// hides it) the key is lost there and takes with it the next key pressed after the
// window shows again.
function onKey(e) {
  if (!pickerOpen()) {
    if (e.key === 'Enter') {
      e.preventDefault();
      answer('full');
    } else if (e.key === 'r' || e.key === 'R') {
      e.preventDefault();
      answer('region');
    } else if (e.key === 'j' || e.key === 'J') {
      e.preventDefault();
      openPicker();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      answer('cancel');
    }
    return;
  }
  const moves = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: COLUMNS, ArrowUp: -COLUMNS };
  if (e.key in moves) {
    e.preventDefault();
    moveSelection(moves[e.key]);
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const list = filtered();
    if (list.length) pickWindow(list[selected]);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    if (search.value) {
      search.value = '';
      selected = 0;
      draw();
    } else {
      backToCards();
    }
  } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && document.activeElement !== search) {
    // The character lands in the field that now has the focus.
    search.focus();
  }
}

document.addEventListener('keydown', onKey);
fullBtn.addEventListener('click', () => answer('full'));
$('region').addEventListener('click', () => answer('region'));
$('janela').addEventListener('click', openPicker);
$('voltar').addEventListener('click', backToCards);
search.addEventListener('input', () => {
  selected = 0;
  draw();
});
veil.addEventListener('mousedown', (e) => {
  if (e.target === veil) answer('cancel');
});

listen('chooser-arm', () => {
  decided = false;
  focusSeen = false;
  stopTimers();
  picker.classList.add('hidden');
  cards.classList.remove('hidden');
  thumbs.clear();
  windows = [];
  fullBtn.focus();
  prefetch().catch((e) => console.error('chooser:', e));
}).catch((e) => console.error('chooser-arm:', e));

me.onFocusChanged((e) => {
  if (e.payload) focusSeen = true;
  else if (focusSeen && !decided) answer('cancel');
}).catch((e) => console.error('focus:', e));

fullBtn.focus();
