import { callCommand, inHost } from "./bridge";

/** Sets the desktop window's title; a plain browser tab keeps its own. */
export function setWindowTitle(title: string): void {
  if (!inHost) return;
  callCommand("plugin:window|set_title", { title }).catch((error: unknown) => {
    console.error("plugin:window|set_title failed:", error);
  });
}
