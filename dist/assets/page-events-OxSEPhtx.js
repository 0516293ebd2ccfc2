// The main page's own events: a module that changed something another one draws says
// so by name, and the drawing module listens. They stay inside the page, run at once
// and in order of listening, and never cross the bridge (that is event.js).
// Every name is listed here, so a typo fails at once instead of going nowhere.

export const PAGE_EVENTS = /** @type {const} */ ([
  // The cursor's look, the cursor mode or the open sheet changed: the rehearsal restarts.
  'cursor-view-changed',
  // Another take (or none) is now active: the export flow drops the old take's marks.
  'active-take-changed',
  // The active take, an export or its marks changed: the record button, the cursor
  // sheet's foot and the stage are drawn again.
  'stage-changed',
]);

/** @typedef {typeof PAGE_EVENTS[number]} PageEvent */

/** @type {Map<PageEvent, (() => void)[]>} */
const listeners = new Map(PAGE_EVENTS.map((name) => [name, []]));

/** @param {PageEvent} name */
function listenersOf(name) {
  const list = listeners.get(name);
  if (!list) throw new Error(`evento de página desconhecido: ${name}`);
  return list;
}

/**
 * @param {PageEvent} name
 * @param {() => void} fn
 */
export function onPageEvent(name, fn) {
  listenersOf(name).push(fn);
}

/** @param {PageEvent} name */
export function notify(name) {
  for (const fn of listenersOf(name)) fn();
}
