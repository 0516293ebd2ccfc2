// Page API: the program's windows, addressed by label. Positions and sizes are either
// physical (desktop pixels) or logical (scaled by the window's factor).
import { bridge } from '/assets/core.js';

const w = bridge().window;

export const { Window, LogicalPosition, PhysicalPosition, LogicalSize, PhysicalSize } = w;

export function getCurrentWindow() {
  return w.getCurrentWindow();
}

export function getAllWindows() {
  return w.getAllWindows();
}
