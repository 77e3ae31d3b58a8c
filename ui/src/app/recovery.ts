// What a reload of the page needs to carry on after its web process died: the open movie and
// its edits, with the list as last saved (so changes not saved still count as such). Kept in the
// page's local storage, which WebKit holds outside the web process.
import type { Edit } from "../types";

export const RECOVERY_KEY = "velkaro.recovery";

export interface Recovery {
  path: string;
  edits: Edit[];
  savedList: string;
}

export type RecoveryStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** Whether this load of the page follows the death of the one before (the host says so). */
export function isRecoveryLoad(search: string): boolean {
  return new URLSearchParams(search).has("recover");
}

/** Keeps the record, or forgets it with no movie open. A storage that refuses only costs the recovery. */
export function keepRecovery(storage: RecoveryStorage, record: Recovery | null): void {
  try {
    if (record === null) storage.removeItem(RECOVERY_KEY);
    else storage.setItem(RECOVERY_KEY, JSON.stringify(record));
  } catch (error) {
    console.error("keeping the edits for a reload failed:", error);
  }
}

const isEdit = (value: unknown): value is Edit => {
  const edit = value as Edit;
  return (
    typeof edit === "object" &&
    edit !== null &&
    typeof edit.id === "string" &&
    typeof edit.kind === "string" &&
    typeof edit.start === "number" &&
    typeof edit.end === "number" &&
    typeof edit.text === "string" &&
    (edit.durationMode === "fixed" || edit.durationMode === "match") &&
    typeof edit.duration === "number" &&
    typeof edit.enabled === "boolean"
  );
};

/** The record kept by the page before, taken out of the storage; null when there is none or it is damaged. */
export function takeRecovery(storage: RecoveryStorage): Recovery | null {
  let text: string | null = null;
  try {
    text = storage.getItem(RECOVERY_KEY);
    storage.removeItem(RECOVERY_KEY);
  } catch (error) {
    console.error("reading the edits kept for a reload failed:", error);
  }
  if (text === null) return null;
  try {
    const record = JSON.parse(text) as Recovery;
    if (typeof record?.path !== "string" || typeof record.savedList !== "string") return null;
    if (!Array.isArray(record.edits) || !record.edits.every(isEdit)) return null;
    return { path: record.path, edits: record.edits, savedList: record.savedList };
  } catch {
    return null;
  }
}
