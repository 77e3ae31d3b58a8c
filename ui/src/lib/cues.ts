// Subtitle text for the preview overlay. A preview only: the written movie's subtitles are
// retimed by the back end.

import { parseTime } from "./time";

export interface Cue {
  start: number;
  end: number;
  /** Plain text; line feeds separate its lines. */
  text: string;
}

/** Strips ASS override blocks and tags and turns ASS line breaks and hard blanks into text. */
export function cleanCueText(text: string): string {
  return text
    .replace(/\{[^}]*\}/g, "")
    .replace(/<[^>]+>/g, "")
    .replace(/\\N/g, "\n")
    .replace(/\\n/g, "\n")
    .replace(/\\h/g, " ")
    .trim();
}

function unixLines(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/** Reads SRT (and WebVTT) cues in the order of the text; blocks that cannot be read are dropped. */
export function parseSrt(text: string): Cue[] {
  const cues: Cue[] = [];
  for (const block of unixLines(text).split(/\n{2,}/)) {
    const lines = block.split("\n");
    const timing = lines.findIndex((line) => line.includes("-->"));
    const line = lines[timing];
    if (line === undefined) continue;
    const arrow = line.indexOf("-->");
    // Cue settings may follow the end time.
    const endText = /\S+/.exec(line.slice(arrow + 3))?.[0] ?? "";
    const start = parseTime(line.slice(0, arrow));
    const end = parseTime(endText);
    if (start === null || end === null) continue;
    cues.push({ start, end, text: cleanCueText(lines.slice(timing + 1).join("\n")) });
  }
  return cues;
}

/** Reads the Dialogue lines of an ASS text, ordered by start. */
export function parseAss(text: string): Cue[] {
  const cues: Cue[] = [];
  for (const line of unixLines(text).split("\n")) {
    if (!line.startsWith("Dialogue:")) continue;
    const parts = line.slice("Dialogue:".length).split(",");
    if (parts.length < 10) continue;
    const start = parseTime(parts[1] ?? "");
    const end = parseTime(parts[2] ?? "");
    if (start === null || end === null) continue;
    // The text is the last field and may itself hold commas.
    cues.push({ start, end, text: cleanCueText(parts.slice(9).join(",")) });
  }
  return cues.sort((a, b) => a.start - b.start);
}

/** The lines of every cue due at t (start <= t < end); the cues must be ordered by start. */
export function cueTextAt(cues: readonly Cue[], t: number): string {
  const due: string[] = [];
  for (const cue of cues) {
    if (cue.start > t) break;
    if (t < cue.end) due.push(cue.text);
  }
  return due.join("\n");
}
