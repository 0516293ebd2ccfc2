// Page API: events. Native events and the pages' own events reach every page that
// listens; a handler receives { event, payload }.
import { bridge, convertFileSrc, invoke } from '/assets/core-TBxLWym6.js';

// Resolves, once the native side has the registration, with a function that removes it.
export function listen(event, handler) {
  return bridge().event.listen(event, handler);
}

export async function once(event, handler) {
  const off = await listen(event, (e) => {
    off();
    handler(e);
  });
  return off;
}

// Broadcasts to every page; resolves once the native side has taken the event.
export function emit(event, payload) {
  return bridge().event.emit(event, payload);
}

export { convertFileSrc, invoke };
