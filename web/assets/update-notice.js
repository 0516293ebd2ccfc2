// The main window's side of the updater: the schedule of checks, the busy report, the
// card that offers a downloaded update, the version popup, the silent installation
// while the window is hidden and idle, and the one announcement of a new version.
import { invoke } from '/assets/core.js';
import { listen } from '/assets/event.js';
import { getCurrentWindow } from '/assets/window.js';

const PRIMEIRA_CHECAGEM = 20000;
const APOS_NADA = 21600000;
const APOS_ERRO = 900000;
const OCIOSO_PARA_INSTALAR = 600000;
const PERIODO = 2000;
const VIDA_ATUALIZADO = 15000;
// A silent installation that fails waits longer each time: 2 s doubling to 30 min.
const ESPERA_MINIMA = 2000;
const ESPERA_MAXIMA = 1800000;
const CHAVE = 'ondara.atz.pendente';

const ICONE_BAIXAR = '<svg viewBox="0 0 16 16" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M8 2.5v8M4.5 7 8 10.5 11.5 7M3 13.5h10"/></svg>';
const ICONE_OK = '<svg viewBox="0 0 16 16" width="12" height="12" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 8.5 6.5 11.5 12.5 4.5"/></svg>';

const ESTILO = `
.atz-cartao{position:fixed;right:16px;top:var(--atz-topo,16px);width:292px;box-sizing:border-box;padding:14px 14px 12px;border-radius:14px;background:var(--bg-soft,#16181f);border:1px solid var(--border,#262a35);box-shadow:0 18px 50px rgba(0,0,0,.6);z-index:99990;font:13px "Segoe UI",system-ui,sans-serif;color:var(--text,#e7e9ee);text-align:left;animation:atz-entra .28s cubic-bezier(.22,1,.36,1)}
.atz-cartao[hidden]{display:none}
@keyframes atz-entra{from{opacity:0;transform:translateY(-6px)}to{opacity:1;transform:none}}
.atz-topo{display:flex;align-items:center;gap:8px;margin-bottom:9px}
.atz-icone{width:22px;height:22px;border-radius:50%;display:flex;align-items:center;justify-content:center;color:#fff;background:linear-gradient(135deg,var(--accent1,#6d5efc),var(--accent2,#4dd0ff))}
.atz-icone.ok{background:#34c759}
.atz-rotulo{font-size:10.5px;text-transform:uppercase;letter-spacing:.14em;color:var(--text-dim,#8b90a0)}
.atz-cartao h3{margin:0 0 4px;font-size:14.5px;font-weight:600}
.atz-cartao p{margin:0 0 12px;font-size:12.5px;line-height:1.45;color:var(--text-dim,#8b90a0)}
.atz-cartao ul{margin:0 0 12px;padding-left:16px;font-size:12.5px;line-height:1.5}
.atz-acoes{display:flex;gap:8px}
.atz-acoes button{flex:1;padding:9px 10px;border-radius:9px;border:0;font:600 12.5px "Segoe UI",system-ui,sans-serif;color:#fff;background:linear-gradient(135deg,var(--accent1,#6d5efc),var(--accent2,#4dd0ff));cursor:pointer}
.atz-acoes button:hover{filter:brightness(1.08)}
.atz-acoes button.leve{flex:0 0 auto;padding:9px 14px;background:transparent;border:1px solid var(--border,#262a35);color:var(--text-dim,#8b90a0);font-weight:500}
.atz-acoes button.leve.cheio{flex:1}
.atz-acoes button.leve:hover{filter:none;border-color:var(--accent1,#6d5efc);color:var(--text,#e7e9ee)}
.atz-pe{margin:9px 0 0!important;font-size:11px!important}
.atz-barra{height:6px;border-radius:999px;background:var(--bg,#0e0f13);border:1px solid var(--border,#262a35);margin:4px 0 10px;overflow:hidden}
.atz-barra i{display:block;width:40%;height:100%;border-radius:999px;background:linear-gradient(90deg,var(--accent1,#6d5efc),var(--accent2,#4dd0ff));animation:atz-desliza 1.1s ease-in-out infinite}
@keyframes atz-desliza{from{transform:translateX(-100%)}to{transform:translateX(250%)}}
.atz-ponto{position:relative}
.atz-ponto::after{content:"";position:absolute;top:-3px;right:-3px;width:8px;height:8px;border-radius:50%;background:var(--accent2,#4dd0ff);box-shadow:0 0 0 2px var(--bg,#0e0f13);pointer-events:none}
.versao-menu{position:absolute;z-index:99991;min-width:220px;max-width:320px;padding:10px 12px;border-radius:12px;background:var(--bg-soft,#16181f);border:1px solid var(--border,#262a35);box-shadow:0 18px 50px rgba(0,0,0,.6);font:12.5px "Segoe UI",system-ui,sans-serif;color:var(--text-dim,#8b90a0)}
.versao-menu[hidden]{display:none}
.versao-menu button{display:block;width:100%;margin-bottom:8px;padding:9px 10px;border-radius:9px;border:0;font:600 12.5px "Segoe UI",system-ui,sans-serif;color:#fff;background:linear-gradient(135deg,var(--accent1,#6d5efc),var(--accent2,#4dd0ff));cursor:pointer}
.versao-menu button:disabled{opacity:.5;cursor:default}
.versao-menu small{display:block;margin:-4px 0 8px;font-size:11px}
.atz-procurar{color:var(--accent2,#4dd0ff);cursor:pointer;text-decoration:none}
.atz-procurar:hover{text-decoration:underline}
.atz-procurar.parado{color:var(--text-dim,#8b90a0);cursor:default;text-decoration:none}
`;

let opcoes = null;
let pendingUpdate = null;
let justInstalled = null;
let dismissed = false;
let installing = false;
let lastBusySent = undefined;
let idleSince = null;
let checkInFlight = null;
let cardState = '';
let checkTimer = null;
let hideTimer = null;
let popupLink = null;
let card = null;
let popup = null;
let silentFailures = 0;
let silentNotBefore = 0;

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// The notes as a summary (the plain lines) and items (the "- " lines).
export function parseNotes(notas) {
  const lines = String(notas || '').split(/\r?\n/).map((l) => l.trim()).filter((l) => l);
  const summary = lines.filter((l) => !l.startsWith('- ')).join(' ');
  const items = lines.filter((l) => l.startsWith('- ')).map((l) => l.slice(2).trim());
  return { summary: summary || 'Correções e melhorias.', items };
}

export function isNewerVersion(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = parseInt(pa[i], 10) || 0;
    const y = parseInt(pb[i], 10) || 0;
    if (x !== y) return x > y;
  }
  return false;
}

function readStored() {
  try {
    const text = localStorage.getItem(CHAVE);
    if (text === null) return undefined;
    return JSON.parse(text);
  } catch {
    return null;  // unreadable: left alone
  }
}

function forgetStored() {
  try { localStorage.removeItem(CHAVE); } catch { /* nothing to keep */ }
}

async function busyNow() {
  try {
    return Boolean(await opcoes.ocupado());
  } catch {
    return true;
  }
}

async function windowVisible() {
  try {
    return Boolean(await getCurrentWindow().isVisible());
  } catch {
    return true;
  }
}

function versionLabel() {
  return document.getElementById('app-version');
}

export async function startUpdateNotice(options) {
  opcoes = { nomeApp: 'OndaraRec', versao: '', topo: 16, ...options };
  const style = document.createElement('style');
  style.textContent = ESTILO;
  document.head.appendChild(style);
  document.documentElement.style.setProperty('--atz-topo', `${opcoes.topo ?? 16}px`);

  const stored = readStored();
  if (stored && typeof stored === 'object' && typeof stored.versao === 'string') {
    if (stored.versao === opcoes.versao) {
      justInstalled = stored;
      forgetStored();
    } else if (!isNewerVersion(stored.versao, opcoes.versao)) {
      forgetStored();
    }
  }

  const label = versionLabel();
  if (label) {
    label.addEventListener('click', (e) => {
      e.stopPropagation();
      if (popup && !popup.hidden) closePopup();
      else openPopup();
    });
  }
  document.addEventListener('mousedown', (e) => {
    const t = /** @type {Node} */ (e.target);
    if (popup && !popup.hidden && !popup.contains(t) && !(label && label.contains(t))) closePopup();
  });

  try {
    await listen('ondara-atz-progresso', (e) => {
      if (popupLink && popupLink.isConnected && popupLink.classList.contains('parado')) {
        popupLink.textContent = `baixando… ${e.payload}%`;
      }
    });
  } catch (err) {
    console.warn('atualizacao: progresso', err);
  }

  setInterval(updateNoticeTick, PERIODO);
  updateNoticeTick();
  scheduleCheck(PRIMEIRA_CHECAGEM);
}

function scheduleCheck(delay) {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(async () => {
    checkTimer = null;
    const r = await checkForUpdate();
    // A build without updates configured will not have them in 15 minutes either.
    if (r === 'erro') scheduleCheck(APOS_ERRO);
    else if (r === 'nada') scheduleCheck(APOS_NADA);
  }, delay);
}

// The updater's answer in a build made without a feed or a key.
const NAO_CONFIGURADO = 'as atualizações não estão configuradas nesta versão';

export function checkForUpdate() {
  if (checkInFlight) return checkInFlight;
  checkInFlight = (async () => {
    try {
      const info = await invoke('ondara_atz_procurar');
      if (info) {
        becomeReady(info);
        return 'pronta';
      }
      return 'nada';
    } catch (err) {
      console.warn('atualizacao: procurar', err);
      return String(err).includes(NAO_CONFIGURADO) ? 'sem-config' : 'erro';
    } finally {
      checkInFlight = null;
    }
  })();
  return checkInFlight;
}

function becomeReady(info) {
  pendingUpdate = info;
  try { localStorage.setItem(CHAVE, JSON.stringify({ versao: info.versao, notas: info.notas })); } catch { /* ready all the same */ }
  versionLabel()?.classList.add('atz-ponto');
  updateNoticeTick();
}

// Ticks overlap (a timer's and one asked by an event): only the newest one's answers count,
// or an older tick that started before an editor opened would tell the program it is idle.
let tickTurn = 0;

export async function updateNoticeTick() {
  if (installing) return;
  const turn = ++tickTurn;
  const busy = await busyNow();
  if (turn !== tickTurn) return;
  if (busy !== lastBusySent) {
    lastBusySent = busy;
    invoke('ondara_atz_ocupado', { ocupado: busy }).catch(() => {});
  }
  const visible = await windowVisible();
  if (turn !== tickTurn) return;
  if (!visible && !busy) {
    if (idleSince === null) idleSince = Date.now();
  } else {
    idleSince = null;
  }
  if (pendingUpdate && idleSince !== null && Date.now() - idleSince >= OCIOSO_PARA_INSTALAR) {
    if (Date.now() >= silentNotBefore) startInstall(true);
    return;
  }
  if (!visible) return;
  if (busy) {
    if (cardState === 'pronta' || cardState === 'erro') hideCard();
    return;
  }
  if (justInstalled) {
    showCard('atualizado');
    justInstalled = null;
    return;
  }
  if (pendingUpdate && !dismissed && !cardState) showCard('pronta');
}

export async function startInstall(silencioso) {
  if (installing || !pendingUpdate) return;
  // Taken before the first wait: a call meanwhile (the next tick, a second click) must
  // not start a second installer once this one has failed.
  installing = true;
  let busy;
  try {
    busy = Boolean(await opcoes.ocupado());
  } catch {
    installing = false;
    return;
  }
  if (busy) {
    installing = false;
    if (!silencioso) showCard('erro', 'Termine o que está em andamento e tente de novo.');
    return;
  }
  if (!silencioso) showCard('instalando');
  try {
    await invoke('ondara_atz_instalar', { silencioso });
    silentFailures = 0;
  } catch (err) {
    installing = false;
    console.warn('atualizacao: instalar', err);
    if (silencioso) {
      silentFailures += 1;
      silentNotBefore = Date.now() + Math.min(ESPERA_MINIMA * 2 ** (silentFailures - 1), ESPERA_MAXIMA);
    } else {
      showCard('erro', String(err));
    }
  }
}

function ensureCard() {
  if (!card) {
    card = document.createElement('div');
    card.className = 'atz-cartao';
    card.hidden = true;
    document.body.appendChild(card);
  }
  return card;
}

function cardMarkup(state, text) {
  const nome = escapeHtml(opcoes.nomeApp);
  const top = (ok, rotulo) => `<div class="atz-topo"><span class="atz-icone${ok ? ' ok' : ''}">${ok ? ICONE_OK : ICONE_BAIXAR}</span><span class="atz-rotulo">${rotulo}</span></div>`;
  const u = pendingUpdate || {};
  if (state === 'pronta') {
    return `${top(false, 'Atualização pronta')}<h3>${nome} ${escapeHtml(u.versao)}</h3><p>${escapeHtml(parseNotes(u.notas).summary)}</p>`
      + '<div class="atz-acoes"><button id="atz-agora">Atualizar agora</button><button id="atz-depois" class="leve">Depois</button></div>'
      + '<p class="atz-pe">Fecha, instala e reabre sozinho em alguns segundos.</p>';
  }
  if (state === 'instalando') {
    return `${top(false, 'Atualizando')}<h3>Instalando a ${escapeHtml(u.versao)}…</h3><div class="atz-barra"><i></i></div>`
      + `<p class="atz-pe">O ${nome} fecha e volta sozinho.</p>`;
  }
  if (state === 'erro') {
    return `${top(false, 'Atualização pronta')}<h3>Não deu pra instalar agora</h3><p>${escapeHtml(text)}</p>`
      + '<div class="atz-acoes"><button id="atz-agora">Tentar de novo</button><button id="atz-depois" class="leve">Depois</button></div>';
  }
  const j = justInstalledShown || {};
  const notes = parseNotes(j.notas);
  const body = notes.items.length
    ? `<ul>${notes.items.map((i) => `<li>${escapeHtml(i)}</li>`).join('')}</ul>`
    : `<p>${escapeHtml(notes.summary)}</p>`;
  return `${top(true, 'Atualizado')}<h3>Você está na ${escapeHtml(j.versao)}</h3>${body}`
    + '<div class="atz-acoes"><button id="atz-ok" class="leve cheio">Ok</button></div>';
}

let justInstalledShown = null;

function showCard(state, text = '') {
  const c = ensureCard();
  clearTimeout(hideTimer);
  hideTimer = null;
  if (state === 'atualizado') justInstalledShown = justInstalled;
  c.innerHTML = cardMarkup(state, text);
  cardState = state;
  c.hidden = false;
  c.querySelector('#atz-agora')?.addEventListener('click', () => startInstall(false));
  c.querySelector('#atz-depois')?.addEventListener('click', () => {
    dismissed = true;
    hideCard();
  });
  c.querySelector('#atz-ok')?.addEventListener('click', hideCard);
  if (state === 'atualizado') {
    hideTimer = setTimeout(() => {
      if (cardState === 'atualizado') hideCard();
    }, VIDA_ATUALIZADO);
  }
}

function hideCard() {
  clearTimeout(hideTimer);
  hideTimer = null;
  cardState = '';
  if (card) card.hidden = true;
}

function ensurePopup() {
  if (!popup) {
    popup = document.createElement('div');
    popup.className = 'versao-menu';
    popup.id = 'versao-menu';
    popup.hidden = true;
    document.body.appendChild(popup);
  }
  return popup;
}

function closePopup() {
  if (popup) popup.hidden = true;
}

function openPopup() {
  const p = ensurePopup();
  popupLink = null;
  p.innerHTML = '';
  const linha = document.createElement('div');
  linha.textContent = `${opcoes.nomeApp} v${opcoes.versao || '?'}`;
  if (pendingUpdate) {
    const b = document.createElement('button');
    b.textContent = `Atualizar para a ${pendingUpdate.versao}`;
    b.disabled = lastBusySent === true;
    b.addEventListener('click', () => {
      closePopup();
      startInstall(false);
    });
    const nota = document.createElement('small');
    nota.textContent = lastBusySent === true ? 'Disponível quando terminar o que está em andamento' : 'Fecha, instala e reabre sozinho';
    p.append(b, nota, linha);
  } else {
    const link = document.createElement('a');
    link.className = 'atz-procurar';
    link.textContent = 'procurar atualização';
    link.addEventListener('click', async () => {
      if (link.classList.contains('parado')) return;
      link.classList.add('parado');
      link.textContent = 'procurando…';
      const r = await checkForUpdate();
      if (r === 'pronta') {
        closePopup();
        dismissed = false;
        if (lastBusySent !== true) showCard('pronta');
      } else if (r === 'nada') {
        link.textContent = 'você está na versão mais recente';
      } else if (r === 'sem-config') {
        link.textContent = 'atualizações não configuradas nesta versão';
      } else {
        link.textContent = 'sem conexão com o site';
      }
    });
    linha.append(' · ', link);
    popupLink = link;
    p.append(linha);
  }
  const label = versionLabel();
  if (label) {
    const r = label.getBoundingClientRect();
    p.style.left = `${r.left + window.scrollX}px`;
    p.style.top = `${r.bottom + window.scrollY + 6}px`;
  }
  p.hidden = false;
}
