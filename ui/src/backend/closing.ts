import { hostBridge, inHost } from "./bridge";

/**
 * Lets `guard` decide whether the desktop window may close (false keeps it);
 * returns the undo. A plain browser tab closes as it likes.
 */
export function onCloseRequested(guard: () => Promise<boolean>): () => void {
  if (!inHost) return () => {};
  return hostBridge().onCloseRequested(guard);
}
