// Page API: commands and local-file addresses, over the bridge that the native side
// injects into every page before its own scripts.
function bridge() {
  const b = window.__ONDARA__;
  if (!b) throw new Error('a ponte com o programa não está disponível nesta página');
  return b;
}

// Calls a native command with one JSON object; resolves with its result, rejects with
// its error text.
export function invoke(cmd, args = {}) {
  return bridge().core.invoke(cmd, args);
}

// The address under which the program serves a local video file.
export function convertFileSrc(path) {
  return bridge().core.convertFileSrc(path);
}

export { bridge };
