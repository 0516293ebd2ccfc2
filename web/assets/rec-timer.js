// The recording timer: the elapsed time, a context tag and the pause and stop buttons.
// It only asks the main page for pause, resume and stop; the recording answers there.
import { emit, listen } from '/assets/event.js';
import { getCurrentWindow, LogicalSize, PhysicalPosition } from '/assets/window.js';

const POS_KEY = 'ondararec.timerpos';
const TITLE_MS = 4000;
const TICK_MS = 250;

const me = getCurrentWindow();
const pill = document.getElementById('pill');
const clock = document.getElementById('t');
const tag = document.getElementById('tag');
const pauseBtn = document.getElementById('pause');
const stopBtn = document.getElementById('stop');

let startRef = Date.now();
let paused = false;
let pausedElapsed = 0;
let ticker = null;
let title = '';
let titleDeadline = 0;
let titleTimer = null;
let minimised = false;
let lost = false;
let ringTimer = null;
// Set by the user's own drag: only the place the user chose is remembered, not the
// places the program puts the window at.
let userMoved = false;

const two = (n) => String(n).padStart(2, '0');

function clockText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

function render() {
  clock.textContent = clockText(Date.now() - startRef);
}

function stopTicking() {
  if (ticker !== null) clearInterval(ticker);
  ticker = null;
}

function startTicking() {
  stopTicking();
  ticker = setInterval(render, TICK_MS);
}

// The window follows the pill's width with its left edge kept. The tag is the pill's
// last part, so the pause and stop buttons stay under the pointer while it comes and
// goes: a click aimed at stop as a window's title fades must still land on it.
async function refitOnce() {
  try {
    const wanted = Math.ceil(pill.getBoundingClientRect().width) + 12;
    const [size, scale] = await Promise.all([me.outerSize(), me.scaleFactor()]);
    const physical = Math.round(wanted * scale);
    if (Math.abs(physical - size.width) < 2) return;
    await me.setSize(new LogicalSize(wanted, size.height / scale));
  } catch {
    // The pill keeps its window as it is.
  }
}

// One refit at a time, each reading the size the one before it set; a change meanwhile
// runs one more. Refits that overlapped would each measure the old window, and the one
// that found nothing to do could not undo the other's widening.
let refitting = null;
let refitAgain = false;

function refit() {
  if (refitting) {
    refitAgain = true;
    return refitting;
  }
  refitting = (async () => {
    do {
      refitAgain = false;
      await refitOnce();
    } while (refitAgain);
  })().finally(() => {
    refitting = null;
  });
  return refitting;
}

function recomputeTag() {
  let text = '';
  if (lost) text = 'reconectando…';
  else if (minimised) text = 'janela minimizada';
  else if (title && Date.now() < titleDeadline) text = title;
  tag.textContent = text;
  tag.title = text;
  pill.classList.toggle('caiu', lost);
  pill.classList.toggle('minimizada', minimised && !lost);
  refit();
}

function clearTitle() {
  title = '';
  titleDeadline = 0;
  if (titleTimer !== null) clearTimeout(titleTimer);
  titleTimer = null;
}

function playEntrance() {
  pill.classList.remove('surgiu');
  void pill.offsetWidth; // restarts the animation
  pill.classList.add('surgiu');
  if (ringTimer !== null) clearTimeout(ringTimer);
  ringTimer = setTimeout(() => pill.classList.remove('surgiu'), 2500);
}

function send(event) {
  emit(event).catch((e) => console.error(`${event}:`, e));
}

pauseBtn.addEventListener('click', () => {
  if (!paused) {
    pausedElapsed = Date.now() - startRef;
    stopTicking();
    paused = true;
    pill.classList.add('paused');
    pauseBtn.title = 'Retomar';
    send('rec-pause');
  } else {
    startRef = Date.now() - pausedElapsed;
    startTicking();
    paused = false;
    pill.classList.remove('paused');
    pauseBtn.title = 'Pausar';
    send('rec-resume');
  }
});

stopBtn.addEventListener('click', () => {
  stopTicking();
  send('rec-stop-request');
});

pill.addEventListener('mousedown', (e) => {
  if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button'))) return;
  userMoved = true;
  me.startDragging().catch(() => {});
});

const handlers = {
  'rec-start': () => {
    clearTitle();
    minimised = false;
    lost = false;
    userMoved = false;
    recomputeTag();
    playEntrance();
    startRef = Date.now();
    paused = false;
    pausedElapsed = 0;
    // A new recording starts with no zoom and no spotlight shown.
    pill.classList.remove('paused', 'zoom', 'holo');
    pauseBtn.title = 'Pausar';
    clock.textContent = '00:00';
    startTicking();
  },
  'rec-stop': () => {
    stopTicking();
    userMoved = false;
    pill.classList.remove('zoom', 'holo');
    clearTitle();
    minimised = false;
    lost = false;
    recomputeTag();
  },
  'rec-alvo': (payload) => {
    title = payload === null || payload === undefined ? '' : String(payload);
    titleDeadline = Date.now() + TITLE_MS;
    recomputeTag();
    if (titleTimer !== null) clearTimeout(titleTimer);
    titleTimer = setTimeout(recomputeTag, TITLE_MS + 100);
  },
  'zoom-state': (payload) => pill.classList.toggle('zoom', !!(payload && payload.open === true)),
  'holo-state': (payload) => pill.classList.toggle('holo', !!(payload && payload.open === true)),
  'janela-minimizada': (payload) => {
    minimised = payload === true;
    recomputeTag();
  },
  'captura-caiu': () => {
    lost = true;
    recomputeTag();
  },
  'captura-voltou': () => {
    lost = false;
    recomputeTag();
  },
};

for (const [event, fn] of Object.entries(handlers)) {
  listen(event, (e) => fn(e.payload)).catch((err) => console.error(`${event}:`, err));
}

me.onMoved((e) => {
  if (!userMoved) return;
  try {
    localStorage.setItem(POS_KEY, JSON.stringify({ x: e.payload.x, y: e.payload.y }));
  } catch {
    // Not remembered this time.
  }
}).catch((err) => console.error('moved:', err));

// The remembered place, while the window is still hidden; the main page keeps it on a
// visible monitor when it shows the timer.
try {
  const p = JSON.parse(localStorage.getItem(POS_KEY));
  if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) {
    me.setPosition(new PhysicalPosition(p.x, p.y)).catch(() => {});
  }
} catch {
  // An unreadable position is no position.
}
