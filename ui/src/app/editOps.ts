// The edit list's rules, kept apart from the component so they can be tested as data.
import { newEditId } from "../lib/ids";
import type { Edit, EditKind } from "../types";

/** Ordered by start; equal starts keep their order (the sort is stable). */
export function sortEdits(edits: Edit[]): Edit[] {
  return [...edits].sort((a, b) => a.start - b.start);
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** A fresh edit of the page: times inside the movie, and never empty unless the movie ends there. */
export function newEdit(start: number, end: number, kind: EditKind, duration: number, cardSeconds: number): Edit {
  const from = clamp(start, 0, duration);
  let to = clamp(end, 0, duration);
  if (!(to > from)) to = Math.min(from + 1, duration);
  return {
    id: newEditId(),
    kind,
    start: from,
    end: to,
    text: "",
    durationMode: "fixed",
    duration: cardSeconds,
    enabled: true,
  };
}

export function changeEdit(edits: Edit[], id: string, changes: Partial<Edit>): Edit[] {
  return sortEdits(edits.map((edit) => (edit.id === id ? { ...edit, ...changes } : edit)));
}

/** A new start for an edit; an end that would come before it moves on by the card length. */
export function withStart(edit: Edit, start: number, cardSeconds: number, duration: number): Partial<Edit> {
  return { start, end: start >= edit.end ? Math.min(start + cardSeconds, duration) : edit.end };
}

/** A new end for an edit; a start that would come after it moves back by the card length. */
export function withEnd(edit: Edit, end: number, cardSeconds: number): Partial<Edit> {
  return { end, start: end <= edit.start ? Math.max(end - cardSeconds, 0) : edit.start };
}

/** The edit before or after the highlighted one in list order, stopping at either end. */
export function neighbour(edits: Edit[], selectedId: string | null, step: -1 | 1): string | null {
  if (edits.length === 0) return null;
  const at = edits.findIndex((edit) => edit.id === selectedId);
  if (at < 0) return edits[0]?.id ?? null;
  return edits[clamp(at + step, 0, edits.length - 1)]?.id ?? null;
}
