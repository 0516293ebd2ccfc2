// Page API: a window and its web view are one here; the same operations under the
// web-view names.
import { getAllWindows, getCurrentWindow, Window } from '/assets/window.js';

export const WebviewWindow = Window;
export const getCurrentWebviewWindow = getCurrentWindow;
export const getAllWebviewWindows = getAllWindows;
