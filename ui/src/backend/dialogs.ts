import { callCommand, inHost } from "./bridge";

export interface DialogFilter {
  name: string;
  /** Without dots; "*" matches any file. */
  extensions: string[];
}

export interface PickFileOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface PickSavePathOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "error";

/** What the browser demo "picks" when asked for a movie. */
export const SAMPLE_MOVIE_PATH = "C:\\Movies\\Sample Movie (2019).mkv";

/** Resolves with the chosen path, or null when cancelled. */
export async function pickFile(options: PickFileOptions = {}): Promise<string | null> {
  if (inHost) {
    const answer = await callCommand("plugin:dialog|open", {
      options: { multiple: false, directory: false, ...options },
    });
    return typeof answer === "string" ? answer : null;
  }
  if (options.filters?.[0]?.extensions.includes("mkv")) return SAMPLE_MOVIE_PATH;
  return options.defaultPath ?? SAMPLE_MOVIE_PATH;
}

export async function pickSavePath(options: PickSavePathOptions = {}): Promise<string | null> {
  if (inHost) {
    const answer = await callCommand("plugin:dialog|save", { options });
    return typeof answer === "string" ? answer : null;
  }
  return options.defaultPath ?? null;
}

export async function askYesNo(message: string, title: string): Promise<boolean> {
  if (inHost) {
    const answer = await callCommand("plugin:dialog|message", {
      message,
      title,
      buttons: "YesNo",
    });
    return answer === "Yes";
  }
  console.log(`[ask] ${title}: ${message}`);
  return true;
}

/** Resolves when the message is closed. */
export async function showMessage(message: string, title: string, kind: MessageKind = "info"): Promise<void> {
  if (inHost) {
    await callCommand("plugin:dialog|message", { message, title, kind });
    return;
  }
  console.log(`[${kind}] ${title}: ${message}`);
}
