// The few texts that name the system. They are written for Windows; on Linux the
// recycle bin, the tray, the cursor and the file manager are the desktop's own, and the frame-rate
// tooltip says in Portuguese what it means.
import { bridge } from '/assets/core.js';

/** @type {[RegExp, string][]} */
const LINUX_WORDS = [
  [/Lixeira do Windows/g, 'Lixeira'],
  [/bandeja do Windows/g, 'bandeja do sistema'],
  [/cursor do Windows/g, 'cursor do sistema'],
  [/sem judder/g, 'sem trancos'],
  [/no Explorer/g, 'no gerenciador de arquivos'],
];

export function onLinux() {
  try {
    return bridge().platform === 'linux';
  } catch {
    return false;
  }
}

/** @param {string} text */
export function forPlatform(text) {
  if (!onLinux()) return text;
  return LINUX_WORDS.reduce((t, [from, to]) => t.replace(from, to), text);
}

// The page's own markup: its tooltips and texts, once, before the first paint.
export function fitPageTexts(root = document.body) {
  if (!onLinux()) return;
  for (const el of root.querySelectorAll('[title]')) el.setAttribute('title', forPlatform(el.getAttribute('title') ?? ''));
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const fitted = forPlatform(n.nodeValue ?? '');
    if (fitted !== n.nodeValue) n.nodeValue = fitted;
  }
}
