import { mockInvoke } from "./mock";

/** Injected by the desktop host before any page script runs. */
export interface VelkaroBridge {
  /** Resolves with the command's JSON result; rejects with the error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a page callback the host can call; returns its id. */
  transformCallback(fn: (event: unknown) => void): number;
  unregisterCallback(id: number): void;
  /** The host asks `guard` before its window closes; false keeps the window. Returns the undo. */
  onCloseRequested(guard: () => Promise<boolean>): () => void;
}

declare global {
  interface Window {
    __VELKARO__?: VelkaroBridge;
  }
}

/** Fixed at start: the host injects its bridge before this script runs, or never. */
export const inHost: boolean = typeof window !== "undefined" && window.__VELKARO__ !== undefined;

/** Only to be called when `inHost` is true: the host never takes its bridge away. */
export function hostBridge(): VelkaroBridge {
  return window.__VELKARO__ as VelkaroBridge;
}

/**
 * The one road to the back end. Rejections carry the back end's error text
 * unchanged; in a plain browser the demo back end answers instead.
 */
export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = inHost ? hostBridge().invoke(name, args) : mockInvoke(name, args);
  return answer as Promise<T>;
}
