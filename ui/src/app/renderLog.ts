// The render's progress and log as the dialog holds them.

import type { RenderProgress } from "../types";

/** Past this many lines the log is cut back to LOG_KEEP before the next line. */
export const LOG_LIMIT = 400;
export const LOG_KEEP = 300;

export const NO_PROGRESS: RenderProgress = { stage: "", percent: 0, message: "" };

/** Keeps the log of a long render bounded: at most LOG_LIMIT + 1 lines. */
export function appendLogLine(log: readonly string[], line: string): string[] {
  const kept = log.length > LOG_LIMIT ? log.slice(-LOG_KEEP) : log;
  return [...kept, line];
}

/** An empty message keeps the stage's message while a tool's own progress moves the bar. */
export function nextProgress(shown: RenderProgress, event: RenderProgress): RenderProgress {
  return {
    stage: event.stage,
    percent: event.percent,
    message: event.message !== "" ? event.message : shown.message,
  };
}

export function progressText(progress: RenderProgress): string {
  return `${progress.percent.toFixed(0)}% · ${progress.message !== "" ? progress.message : progress.stage}`;
}

export function progressWidth(progress: RenderProgress): string {
  return `${progress.percent.toFixed(1)}%`;
}
