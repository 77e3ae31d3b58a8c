import { callCommand, inHost } from "./bridge";

// Fire and forget: nothing waits on these, so a failure is only logged.
function send(command: string, args: Record<string, unknown>): void {
  callCommand(command, args).catch((error: unknown) => {
    console.error(`${command} failed:`, error);
  });
}

export function openUrl(url: string): void {
  if (inHost) {
    send("plugin:opener|open_url", { url });
    return;
  }
  try {
    window.open(url, "_blank");
  } catch (error) {
    console.error("window.open failed:", error);
  }
}

export function openPath(path: string): void {
  if (inHost) send("plugin:opener|open_path", { path });
}

export function revealInFolder(path: string): void {
  if (inHost) send("plugin:opener|reveal_item_in_dir", { paths: [path] });
}
