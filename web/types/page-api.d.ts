// The page API as the pages see it: the object the native side injects into every page
// (window.__ONDARA__) and what the modules under /assets/ that wrap it export (core,
// event, window, webviewWindow, dialog, global-shortcut, app). jsconfig.json resolves
// each of those module names to this one file, so a page module is checked against
// these declarations; the wrappers themselves are checked against the global.

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface OndaraEvent<T = any> {
  event: string;
  id: number;
  payload: T;
}
type EventHandler<T = any> = (e: OndaraEvent<T>) => void;
type UnlistenFn = () => void;

interface OndaraPosition {
  type: 'Logical' | 'Physical';
  x: number;
  y: number;
}
interface OndaraSize {
  type: 'Logical' | 'Physical';
  width: number;
  height: number;
}
interface PositionCtor<T> {
  new (x: number, y: number): T;
}
interface SizeCtor<T> {
  new (width: number, height: number): T;
}

interface OndaraWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  unminimize(): Promise<void>;
  setFocus(): Promise<void>;
  isVisible(): Promise<boolean>;
  scaleFactor(): Promise<number>;
  startDragging(): Promise<void>;
  setAlwaysOnTop(value: boolean): Promise<void>;
  setIgnoreCursorEvents(value: boolean): Promise<void>;
  setPosition(p: { type?: 'Logical' | 'Physical'; x: number; y: number }): Promise<void>;
  setSize(s: { type?: 'Logical' | 'Physical'; width: number; height: number }): Promise<void>;
  outerSize(): Promise<OndaraSize>;
  outerPosition(): Promise<OndaraPosition>;
  onFocusChanged(handler: (e: { payload: boolean }) => void): Promise<UnlistenFn>;
  onMoved(handler: (e: { payload: OndaraPosition }) => void): Promise<UnlistenFn>;
  onCloseRequested(
    handler: (e: { payload: null; preventDefault(): void; isPreventDefault(): boolean }) => void,
  ): Promise<UnlistenFn>;
}
interface OndaraWindowClass {
  new (label: string): OndaraWindow;
  getByLabel(label: string): Promise<OndaraWindow | null>;
}

interface DialogFilter {
  name: string;
  extensions: string[];
}
interface DialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
  filters?: DialogFilter[];
}

interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}
type ShortcutHandler = (e: ShortcutEvent) => void;

interface OndaraBridge {
  core: {
    invoke<T = any>(cmd: string, args?: object | ArrayBuffer | ArrayBufferView): Promise<T>;
    convertFileSrc(path: string): string;
  };
  event: {
    listen<T = any>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
    emit(event: string, payload?: Json | object): Promise<void>;
    unlisten(off: UnlistenFn): void;
  };
  window: {
    Window: OndaraWindowClass;
    LogicalPosition: PositionCtor<OndaraPosition>;
    PhysicalPosition: PositionCtor<OndaraPosition>;
    LogicalSize: SizeCtor<OndaraSize>;
    PhysicalSize: SizeCtor<OndaraSize>;
    getCurrentWindow(): OndaraWindow;
    getAllWindows(): Promise<OndaraWindow[]>;
  };
  dialog: { open(options?: DialogOptions): Promise<string | string[] | null> };
  globalShortcut: {
    register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void>;
    unregister(shortcuts: string | string[]): Promise<void>;
  };
  opener: { openUrl(url: string): Promise<void> };
  app: { getVersion(): Promise<string> };
  /** The system the pages run on. */
  platform: 'windows' | 'linux';
}

declare global {
  interface Window {
    __ONDARA__?: OndaraBridge;
  }
}

// /assets/core.js
export function invoke<T = any>(cmd: string, args?: object): Promise<T>;
export function convertFileSrc(path: string): string;
export function bridge(): OndaraBridge;

// /assets/event.js (also re-exports invoke and convertFileSrc)
export function listen<T = any>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
export function once<T = any>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
export function emit(event: string, payload?: Json | object): Promise<void>;

// /assets/window.js
export const Window: OndaraWindowClass;
export const LogicalPosition: PositionCtor<OndaraPosition>;
export const PhysicalPosition: PositionCtor<OndaraPosition>;
export const LogicalSize: SizeCtor<OndaraSize>;
export const PhysicalSize: SizeCtor<OndaraSize>;
export function getCurrentWindow(): OndaraWindow;
export function getAllWindows(): Promise<OndaraWindow[]>;

// /assets/webviewWindow.js
export const WebviewWindow: OndaraWindowClass;
export function getCurrentWebviewWindow(): OndaraWindow;
export function getAllWebviewWindows(): Promise<OndaraWindow[]>;

// /assets/dialog.js
export function open(options?: DialogOptions): Promise<string | string[] | null>;

// /assets/global-shortcut.js
export function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void>;
export function unregister(shortcuts: string | string[]): Promise<void>;

// /assets/app.js
export function getVersion(): Promise<string>;

export type {
  DialogOptions, EventHandler, Json, OndaraBridge, OndaraEvent, OndaraPosition, OndaraSize, OndaraWindow,
  ShortcutEvent, UnlistenFn,
};
