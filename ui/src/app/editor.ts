// What the page does with the open movie and its edit list. The operations read the
// page's state from the store (always current, also between renders) and change it
// by its named actions, so they can be handed to components once and stay the same.
import { api } from "../backend/api";
import { askYesNo, pickFile, pickSavePath, showMessage } from "../backend/dialogs";
import { setWindowTitle } from "../backend/window";
import { readEditList, writeEditList } from "../lib/editList";
import { dialogFailedText, errorText } from "../lib/errors";
import { formatTime } from "../lib/time";
import { dirName, editListPath } from "../lib/paths";
import { pickAudioIndex, pickSubTrack, VIDEO_EXTENSIONS } from "../lib/media";
import type { Edit, EditKind, MediaInfo, Settings } from "../types";
import { changeEdit, newEdit, sortEdits, withEnd, withStart } from "./editOps";
import type { Recovery } from "./recovery";
import type { PageStore } from "./store";

export interface EditorDeps {
  store: Pick<PageStore, "get" | "dispatch">;
  showToast(text: string): void;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const UNSAVED_QUESTION =
  "The edit list has changes that are not saved. Open the movie anyway and lose them?";
export const CLOSE_QUESTION =
  "The edit list has changes that are not saved. Close Velkaro anyway and lose them?";
export const OVER_MOVIE_MESSAGE =
  "The edit list would be written over the movie itself. Choose another name, or another edit list file type in Settings.";

export function createEditor({ store, showToast }: EditorDeps) {
  const { dispatch } = store;
  let openToken = 0;
  let settledToken = 0;
  // The edit list as it was last loaded or saved, to tell whether changes would be lost.
  let savedList = writeEditList([]);

  const opening = () => openToken !== settledToken;
  const isCurrent = (token: number) => token === openToken;
  const unsaved = () => store.get().media !== null && writeEditList(store.get().edits) !== savedList;

  const dialogFailed = (error: unknown) => {
    console.error("a dialog failed:", error);
    showToast(dialogFailedText(error));
  };
  // A message box that cannot be shown still reaches the user, as a toast.
  const tell = async (message: string, title: string) => {
    try {
      await showMessage(message, title, "error");
    } catch (error) {
      console.error("the message box failed:", error);
      showToast(`${title}: ${message}`);
    }
  };

  const putEdits = (edits: Edit[]) => dispatch({ type: "editsChanged", edits });
  const putSelected = (id: string | null) => dispatch({ type: "selected", id });

  /** The list saved beside the movie, when there is one with at least one readable edit. */
  async function savedEditsBeside(moviePath: string, settings: Settings) {
    const path = editListPath(moviePath, settings.csvExtension);
    if (path === moviePath) return null;
    try {
      if (!(await api.pathExists(path))) return null;
      const read = readEditList(await api.readTextFile(path), settings.defaultCardSeconds);
      return read.edits.length > 0 ? read : null;
    } catch (error) {
      console.error("reading the edit list beside the movie failed:", error);
      return null;
    }
  }

  async function openMovie(path?: string): Promise<void> {
    const settings = store.get().settings;
    if (!settings) return;
    let chosen = path ?? null;
    try {
      chosen ??= await pickFile({
        filters: [
          { name: "Video", extensions: [...VIDEO_EXTENSIONS] },
          { name: "All files", extensions: ["*"] },
        ],
      });
      if (chosen === null) return;
      if (unsaved() && !(await askYesNo(UNSAVED_QUESTION, "Open a movie"))) return;
    } catch (error) {
      dialogFailed(error);
      return;
    }

    // A later open wins: every answer of this one is dropped once another has begun.
    const token = ++openToken;
    dispatch({ type: "busy", text: "Reading the movie…" });
    const settle = () => {
      if (!isCurrent(token)) return false;
      settledToken = token;
      dispatch({ type: "busy", text: null });
      return true;
    };

    let media: MediaInfo;
    try {
      media = await api.probe(chosen);
    } catch (error) {
      if (settle()) await tell(errorText(error), "Could not open the file");
      return;
    }
    if (!isCurrent(token)) return;
    const saved = await savedEditsBeside(chosen, settings);
    if (!settle()) return;

    const edits = saved?.edits ?? [];
    savedList = writeEditList(edits);
    dispatch({ type: "movieOpened", media, edits, subTrack: pickSubTrack(media), audioIndex: pickAudioIndex(media) });
    setWindowTitle(`${media.fileName} — Velkaro`);
    if (saved) {
      const skipped = saved.errors.length > 0 ? ` (${saved.errors.length} lines skipped)` : "";
      showToast(`Loaded ${plural(saved.edits.length, "saved edit")} for this movie${skipped}`);
    }
  }

  async function saveEdits(): Promise<void> {
    const { media, settings } = store.get();
    if (!media || !settings) return;
    const autoPath = editListPath(media.path, settings.csvExtension);
    let path: string | null;
    try {
      path = await pickSavePath({
        defaultPath: autoPath,
        filters: [{ name: "Edit list", extensions: [settings.csvExtension || "csv"] }],
      });
    } catch (error) {
      dialogFailed(error);
      return;
    }
    if (path === null || store.get().media !== media) return;
    if (path === media.path) {
      await tell(OVER_MOVIE_MESSAGE, "Save edit list");
      return;
    }
    const edits = store.get().edits;
    const text = writeEditList(edits);
    try {
      await api.writeTextFile(path, text);
    } catch (error) {
      await tell(errorText(error), "Could not save the edit list");
      return;
    }
    savedList = text;
    const again = path === autoPath ? " They load again automatically when you open this movie." : "";
    showToast(`Saved ${plural(edits.length, "edit")}.${again}`);
  }

  async function loadEdits(): Promise<void> {
    const { media, settings } = store.get();
    if (!media || !settings) return;
    const ext = settings.csvExtension || "csv";
    let path: string | null;
    let text: string;
    try {
      path = await pickFile({
        defaultPath: dirName(media.path),
        filters: [
          { name: "Edit list", extensions: [...new Set([ext, "csv", "txt"])] },
          { name: "All files", extensions: ["*"] },
        ],
      });
    } catch (error) {
      dialogFailed(error);
      return;
    }
    if (path === null || store.get().media !== media) return;
    try {
      text = await api.readTextFile(path);
    } catch (error) {
      await tell(errorText(error), "Could not load the edit list");
      return;
    }
    const read = readEditList(text, settings.defaultCardSeconds);
    if (read.errors.length > 0 && read.edits.length === 0) {
      await tell(read.errors.join("\n"), "Nothing could be loaded");
      return;
    }
    const current = store.get().edits.length;
    let replace = true;
    try {
      replace =
        current === 0 ||
        (await askYesNo(
          `Replace the current ${current} edits with the ${read.edits.length} loaded ones? Choose No to add them instead.`,
          "Load edit list",
        ));
    } catch (error) {
      dialogFailed(error);
      return;
    }
    if (store.get().media !== media) return;
    if (replace) savedList = writeEditList(read.edits);
    putEdits(replace ? read.edits : sortEdits([...store.get().edits, ...read.edits]));
    putSelected(null);
    const skipped = read.errors.length > 0 ? `, ${read.errors.length} lines skipped` : "";
    showToast(`Loaded ${read.edits.length} edits${skipped}`);
  }

  /** The values the marks work with, or null without a movie. */
  function marks() {
    const { media, settings, edits, selectedId, t } = store.get();
    if (!media || !settings) return null;
    const selected = edits.find((edit) => edit.id === selectedId) ?? null;
    return { t, d: settings.defaultCardSeconds, duration: media.duration, selected };
  }

  function addEdit(start: number, end: number, kind: EditKind = "remove"): void {
    const m = marks();
    if (!m) return;
    const edit = newEdit(start, end, kind, m.duration, m.d);
    putEdits(sortEdits([...store.get().edits, edit]));
    putSelected(edit.id);
  }

  function onSetStart(): void {
    const m = marks();
    if (!m) return;
    if (m.selected) {
      onChange(m.selected.id, withStart(m.selected, m.t, m.d, m.duration));
      showToast(`Start moved to ${formatTime(m.t)}`);
    } else {
      addEdit(m.t, Math.min(m.t + m.d, m.duration));
      showToast("New edit started here. Move to where it should end and press O (or click End here).");
    }
  }

  function onSetEnd(): void {
    const m = marks();
    if (!m) return;
    if (m.selected) {
      onChange(m.selected.id, withEnd(m.selected, m.t, m.d));
      showToast(`End moved to ${formatTime(m.t)}`);
    } else {
      addEdit(Math.max(0, m.t - m.d), m.t);
      showToast("New edit ending here. Press I (or click Start here) where it should begin.");
    }
  }

  function onNewEdit(): void {
    const m = marks();
    if (!m) return;
    addEdit(m.t, Math.min(m.t + m.d, m.duration));
    showToast("New edit added at the playhead. Adjust its start and end, then pick what to do with it.");
  }

  /** What a reload needs to open the movie again with its edits; null with no movie open. */
  function recoveryRecord(): Recovery | null {
    const { media, edits } = store.get();
    return media ? { path: media.path, edits, savedList } : null;
  }

  /**
   * Opens the movie of a page that died again, with the edits it had: those not saved are
   * still not saved. Tells the user what came back.
   */
  async function recover(record: Recovery): Promise<void> {
    await openMovie(record.path);
    const { media } = store.get();
    const lost = writeEditList(record.edits) !== record.savedList;
    if (media?.path !== record.path) {
      if (lost) showToast(`The movie could not be opened again: ${plural(record.edits.length, "edit")} that were not saved are lost.`);
      return;
    }
    if (!lost) {
      showToast("The movie was opened again.");
      return;
    }
    savedList = record.savedList;
    putEdits(record.edits);
    showToast(`The movie was opened again with its ${plural(record.edits.length, "edit")}; the changes are not saved yet.`);
  }

  /** Whether the window may close: asks first when the changes would be lost. */
  async function mayClose(): Promise<boolean> {
    return !unsaved() || askYesNo(CLOSE_QUESTION, "Close Velkaro");
  }

  function onChange(id: string, changes: Partial<Edit>): void {
    putEdits(changeEdit(store.get().edits, id, changes));
  }

  function onDelete(id: string): void {
    putEdits(store.get().edits.filter((edit) => edit.id !== id));
    if (store.get().selectedId === id) putSelected(null);
  }

  return {
    opening,
    openMovie,
    saveEdits,
    loadEdits,
    addEdit,
    onSetStart,
    onSetEnd,
    onNewEdit,
    onChange,
    onDelete,
    mayClose,
    recoveryRecord,
    recover,
    onSelect: (id: string | null) => putSelected(id),
  };
}

export type Editor = ReturnType<typeof createEditor>;
