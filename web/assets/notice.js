// The main page's blocking notice: a title, a text and at most one action.
import { byId, logFailure, state } from '/assets/page-state.js';
import { setStatus } from '/assets/status-line.js';

/** @typedef {{ rotulo: string, fn: () => unknown }} AcaoModal */

let noticeText = '';
let noticeHadAction = false;

/**
 * @param {string} text
 * @param {AcaoModal | null} [action]
 * @param {string} [title]
 */
export function showNotice(text, action = null, title = 'Não deu pra gravar') {
  byId('modal-titulo').textContent = title;
  byId('modal-texto').textContent = text;
  noticeText = text;
  noticeHadAction = !!action;
  const acao = byId('modal-acao');
  if (action) {
    acao.textContent = action.rotulo;
    acao.classList.remove('hidden');
    state.noticeAction = action.fn;
  } else {
    acao.classList.add('hidden');
    state.noticeAction = null;
  }
  byId('modal').classList.remove('hidden');
  (action ? acao : byId('modal-fechar')).focus();
  setStatus(text);
}

export function closeNotice() {
  byId('modal').classList.add('hidden');
  state.noticeAction = null;
  if (noticeHadAction && byId('status').textContent === noticeText) setStatus('');
  noticeHadAction = false;
}

export function isNoticeOpen() {
  return !byId('modal').classList.contains('hidden');
}

function runNoticeAction() {
  const fn = state.noticeAction;
  closeNotice();
  if (!fn) return;
  // The notice does not wait for its action, which may raise a notice of its own.
  Promise.resolve()
    .then(fn)
    .catch((e) => logFailure('ação do aviso:', e));
}


// Wiring done while the page script is evaluated.
export function initNotice() {
  byId('modal-fechar').addEventListener('click', closeNotice);
  byId('modal-acao').addEventListener('click', runNoticeAction);
  const veil = byId('modal');
  veil.addEventListener('click', (e) => {
    if (e.target === veil) closeNotice();
  });
}
