// Page API: system-wide shortcuts ("CommandOrControl+Alt+R"). The handler receives
// { shortcut, state } with state "Pressed" or "Released".
import { bridge } from '/assets/core.js';

export function register(shortcuts, handler) {
  return bridge().globalShortcut.register(shortcuts, handler);
}

export function unregister(shortcuts) {
  return bridge().globalShortcut.unregister(shortcuts);
}
