// Texts of times that every page shows alike.

const two = (n) => String(n).padStart(2, '0');

// Whole seconds, counted down as a video player counts them, so that the history, the
// player and the editor give one take the same length. Negative values count as 0.
export function durationText(ms) {
  const s = Math.floor(Math.max(0, Number(ms) || 0) / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = two(s % 60);
  return h > 0 ? `${h}:${two(m)}:${sec}` : `${m}:${sec}`;
}

const TAKE_NAME = /^OndaraRec (\d{4})-(\d{2})-(\d{2}) (\d{2})(\d{2})(\d{2})(?: \(\d+\))?\.mp4$/i;

// When a take was recorded: its name holds the local date and time of its start; a file
// named otherwise has only its modification time to go by.
export function takeStartMs(name, modifiedMs) {
  const m = TAKE_NAME.exec(String(name ?? ''));
  if (!m) return Number(modifiedMs);
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const t = new Date(y, mo - 1, d, h, mi, s);
  return t.getMonth() === mo - 1 && t.getDate() === d && t.getHours() === h ? t.getTime() : Number(modifiedMs);
}
