// What the page does with the open movie and its edit list. The operations read the
// page's state from the store (always current, also between renders) and change it
// by its named actions, so they can be handed to components once and stay the same.
import type { Backend } from "../backend/backend";
import { readEditList, writeEditList, type ReadResult } from "../lib/editList";
import { dialogFailedText, errorText } from "../lib/errors";
import { formatTime } from "../lib/time";
import { dirName, editListPath } from "../lib/paths";
import { pickAudioIndex, pickSubTrack, VIDEO_EXTENSIONS } from "../lib/media";
import type { Edit, EditKind, MediaInfo, Settings } from "../types";
import { changeEdit, newEdit, sortEdits, withEnd, withStart } from "./editOps";
import type { Recovery } from "./recovery";
import { hasUnsavedEdits, type PageStore } from "./store";

/** The part of the back end the editor uses. */
export type EditorBackend = Pick<
  Backend,
  | "getSettings"
  | "saveSettings"
  | "toolStatus"
  | "probe"
  | "pathExists"
  | "readTextFile"
  | "writeTextFile"
  | "pickFile"
  | "pickSavePath"
  | "askYesNo"
  | "showMessage"
  | "setWindowTitle"
>;

export interface EditorDeps {
  store: Pick<PageStore, "get" | "dispatch">;
  showToast(text: string): void;
  backend: EditorBackend;
}

/** What every step of the editor works with. */
interface Context extends EditorDeps {
  dialogFailed(error: unknown): void;
  tell(message: string, title: string): Promise<void>;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const UNSAVED_QUESTION = "The edit list has changes that are not saved. Open the movie anyway and lose them?";
export const CLOSE_QUESTION = "The edit list has changes that are not saved. Close Velkaro anyway and lose them?";
export const OVER_MOVIE_MESSAGE =
  "The edit list would be written over the movie itself. Choose another name, or another edit list file type in Settings.";

function context({ store, showToast, backend }: EditorDeps): Context {
  return {
    store,
    showToast,
    backend,
    dialogFailed(error) {
      console.error("a dialog failed:", error);
      showToast(dialogFailedText(error));
    },
    // A message box that cannot be shown still reaches the user, as a toast.
    async tell(message, title) {
      try {
        await backend.showMessage(message, title, "error");
      } catch (error) {
        console.error("the message box failed:", error);
        showToast(`${title}: ${message}`);
      }
    },
  };
}

const putEdits = (ctx: Context, edits: Edit[]) => ctx.store.dispatch({ type: "editsChanged", edits });
const putSelected = (ctx: Context, id: string | null) => ctx.store.dispatch({ type: "selected", id });

/** The list saved beside the movie, when there is one with at least one readable edit. */
async function savedEditsBeside(backend: EditorBackend, moviePath: string, settings: Settings) {
  const path = editListPath(moviePath, settings.csvExtension);
  if (path === moviePath) return null;
  try {
    if (!(await backend.pathExists(path))) return null;
    const read = readEditList(await backend.readTextFile(path), settings.defaultCardSeconds);
    return read.edits.length > 0 ? read : null;
  } catch (error) {
    console.error("reading the edit list beside the movie failed:", error);
    return null;
  }
}

/** The movie to open: the one given, or one the user picks; null when none or the changes must stay. */
async function chooseMovie(ctx: Context, path?: string): Promise<string | null> {
  let chosen = path ?? null;
  try {
    chosen ??= await ctx.backend.pickFile({
      filters: [
        { name: "Video", extensions: [...VIDEO_EXTENSIONS] },
        { name: "All files", extensions: ["*"] },
      ],
    });
    if (chosen === null) return null;
    if (hasUnsavedEdits(ctx.store.get()) && !(await ctx.backend.askYesNo(UNSAVED_QUESTION, "Open a movie")))
      return null;
  } catch (error) {
    ctx.dialogFailed(error);
    return null;
  }
  return chosen;
}

async function openMovie(ctx: Context, path?: string): Promise<void> {
  const { store } = ctx;
  const settings = store.get().settings;
  if (!settings) return;
  const chosen = await chooseMovie(ctx, path);
  if (chosen === null) return;

  // A later open wins: every answer of this one is dropped once another has begun.
  store.dispatch({ type: "openBegun" });
  const token = store.get().openToken;
  const isCurrent = () => token === store.get().openToken;
  const settle = () => {
    if (!isCurrent()) return false;
    store.dispatch({ type: "openSettled", token });
    return true;
  };

  let media: MediaInfo;
  try {
    media = await ctx.backend.probe(chosen);
  } catch (error) {
    if (settle()) await ctx.tell(errorText(error), "Could not open the file");
    return;
  }
  if (!isCurrent()) return;
  const saved = await savedEditsBeside(ctx.backend, chosen, settings);
  if (!settle()) return;
  showOpened(ctx, media, saved);
}

function showOpened(ctx: Context, media: MediaInfo, saved: ReadResult | null): void {
  const edits = saved?.edits ?? [];
  ctx.store.dispatch({ type: "listSaved", text: writeEditList(edits) });
  ctx.store.dispatch({
    type: "movieOpened",
    media,
    edits,
    subTrack: pickSubTrack(media),
    audioIndex: pickAudioIndex(media),
  });
  ctx.backend.setWindowTitle(`${media.fileName} — Velkaro`);
  if (saved) {
    const skipped = saved.errors.length > 0 ? ` (${saved.errors.length} lines skipped)` : "";
    ctx.showToast(`Loaded ${plural(saved.edits.length, "saved edit")} for this movie${skipped}`);
  }
}

async function saveEdits(ctx: Context): Promise<void> {
  const { store } = ctx;
  const { media, settings } = store.get();
  if (!media || !settings) return;
  const autoPath = editListPath(media.path, settings.csvExtension);
  let path: string | null;
  try {
    path = await ctx.backend.pickSavePath({
      defaultPath: autoPath,
      filters: [{ name: "Edit list", extensions: [settings.csvExtension || "csv"] }],
    });
  } catch (error) {
    ctx.dialogFailed(error);
    return;
  }
  if (path === null || store.get().media !== media) return;
  if (path === media.path) {
    await ctx.tell(OVER_MOVIE_MESSAGE, "Save edit list");
    return;
  }
  const edits = store.get().edits;
  const text = writeEditList(edits);
  try {
    await ctx.backend.writeTextFile(path, text);
  } catch (error) {
    await ctx.tell(errorText(error), "Could not save the edit list");
    return;
  }
  store.dispatch({ type: "listSaved", text });
  const again = path === autoPath ? " They load again automatically when you open this movie." : "";
  ctx.showToast(`Saved ${plural(edits.length, "edit")}.${again}`);
}

/** The edit list the user picks, read; null when none was picked, or it could not be read. */
async function readPickedList(ctx: Context, media: MediaInfo, settings: Settings): Promise<ReadResult | null> {
  const ext = settings.csvExtension || "csv";
  let path: string | null;
  let text: string;
  try {
    path = await ctx.backend.pickFile({
      defaultPath: dirName(media.path),
      filters: [
        { name: "Edit list", extensions: [...new Set([ext, "csv", "txt"])] },
        { name: "All files", extensions: ["*"] },
      ],
    });
  } catch (error) {
    ctx.dialogFailed(error);
    return null;
  }
  if (path === null || ctx.store.get().media !== media) return null;
  try {
    text = await ctx.backend.readTextFile(path);
  } catch (error) {
    await ctx.tell(errorText(error), "Could not load the edit list");
    return null;
  }
  const read = readEditList(text, settings.defaultCardSeconds);
  if (read.errors.length > 0 && read.edits.length === 0) {
    await ctx.tell(read.errors.join("\n"), "Nothing could be loaded");
    return null;
  }
  return read;
}

async function loadEdits(ctx: Context): Promise<void> {
  const { store } = ctx;
  const { media, settings } = store.get();
  if (!media || !settings) return;
  const read = await readPickedList(ctx, media, settings);
  if (!read) return;
  const current = store.get().edits.length;
  let replace = true;
  try {
    replace =
      current === 0 ||
      (await ctx.backend.askYesNo(
        `Replace the current ${current} edits with the ${read.edits.length} loaded ones? Choose No to add them instead.`,
        "Load edit list",
      ));
  } catch (error) {
    ctx.dialogFailed(error);
    return;
  }
  if (store.get().media !== media) return;
  if (replace) store.dispatch({ type: "listSaved", text: writeEditList(read.edits) });
  putEdits(ctx, replace ? read.edits : sortEdits([...store.get().edits, ...read.edits]));
  putSelected(ctx, null);
  const skipped = read.errors.length > 0 ? `, ${read.errors.length} lines skipped` : "";
  ctx.showToast(`Loaded ${read.edits.length} edits${skipped}`);
}

/** The values the marks work with, or null without a movie. */
function marks(ctx: Context) {
  const { media, settings, edits, selectedId, t } = ctx.store.get();
  if (!media || !settings) return null;
  const selected = edits.find((edit) => edit.id === selectedId) ?? null;
  return { t, d: settings.defaultCardSeconds, duration: media.duration, selected };
}

function addEdit(ctx: Context, start: number, end: number, kind: EditKind = "remove"): void {
  const m = marks(ctx);
  if (!m) return;
  const edit = newEdit(start, end, kind, m.duration, m.d);
  putEdits(ctx, sortEdits([...ctx.store.get().edits, edit]));
  putSelected(ctx, edit.id);
}

function changeOne(ctx: Context, id: string, changes: Partial<Edit>): void {
  putEdits(ctx, changeEdit(ctx.store.get().edits, id, changes));
}

function setStart(ctx: Context): void {
  const m = marks(ctx);
  if (!m) return;
  if (m.selected) {
    changeOne(ctx, m.selected.id, withStart(m.selected, m.t, m.d, m.duration));
    ctx.showToast(`Start moved to ${formatTime(m.t)}`);
  } else {
    addEdit(ctx, m.t, Math.min(m.t + m.d, m.duration));
    ctx.showToast("New edit started here. Move to where it should end and press O (or click End here).");
  }
}

function setEnd(ctx: Context): void {
  const m = marks(ctx);
  if (!m) return;
  if (m.selected) {
    changeOne(ctx, m.selected.id, withEnd(m.selected, m.t, m.d));
    ctx.showToast(`End moved to ${formatTime(m.t)}`);
  } else {
    addEdit(ctx, Math.max(0, m.t - m.d), m.t);
    ctx.showToast("New edit ending here. Press I (or click Start here) where it should begin.");
  }
}

function addAtPlayhead(ctx: Context): void {
  const m = marks(ctx);
  if (!m) return;
  addEdit(ctx, m.t, Math.min(m.t + m.d, m.duration));
  ctx.showToast("New edit added at the playhead. Adjust its start and end, then pick what to do with it.");
}

function deleteOne(ctx: Context, id: string): void {
  putEdits(
    ctx,
    ctx.store.get().edits.filter((edit) => edit.id !== id),
  );
  if (ctx.store.get().selectedId === id) putSelected(ctx, null);
}

/** What a reload needs to open the movie again with its edits; null with no movie open. */
function recoveryRecord(ctx: Context): Recovery | null {
  const { media, edits, savedList } = ctx.store.get();
  return media ? { path: media.path, edits, savedList } : null;
}

/**
 * Opens the movie of a page that died again, with the edits it had: those not saved are
 * still not saved. Tells the user what came back.
 */
async function recover(ctx: Context, record: Recovery): Promise<void> {
  await openMovie(ctx, record.path);
  const { media } = ctx.store.get();
  const lost = writeEditList(record.edits) !== record.savedList;
  if (media?.path !== record.path) {
    if (lost) {
      ctx.showToast(
        `The movie could not be opened again: ${plural(record.edits.length, "edit")} that were not saved are lost.`,
      );
    }
    return;
  }
  if (!lost) {
    ctx.showToast("The movie was opened again.");
    return;
  }
  ctx.store.dispatch({ type: "listSaved", text: record.savedList });
  putEdits(ctx, record.edits);
  ctx.showToast(
    `The movie was opened again with its ${plural(record.edits.length, "edit")}; the changes are not saved yet.`,
  );
}

/** Keeps new settings once the back end has them, then looks for the programs again. */
async function saveSettings(ctx: Context, next: Settings): Promise<void> {
  const { dispatch } = ctx.store;
  try {
    await ctx.backend.saveSettings(next);
  } catch (error) {
    await ctx.tell(errorText(error), "Could not save the settings");
    return;
  }
  dispatch({ type: "settingsLoaded", settings: next });
  dispatch({ type: "dialogOpened", dialog: "none" });
  ctx.backend.toolStatus().then(
    (tools) => dispatch({ type: "toolsFound", tools }),
    (error: unknown) => console.error("tool_status failed:", error),
  );
}

/** The editor's operations, bound once to the store. */
export function createEditor(deps: EditorDeps) {
  const ctx = context(deps);
  return {
    openMovie: (path?: string) => openMovie(ctx, path),
    saveEdits: () => saveEdits(ctx),
    loadEdits: () => loadEdits(ctx),
    addEdit: (start: number, end: number, kind?: EditKind) => addEdit(ctx, start, end, kind),
    onSetStart: () => setStart(ctx),
    onSetEnd: () => setEnd(ctx),
    onNewEdit: () => addAtPlayhead(ctx),
    onChange: (id: string, changes: Partial<Edit>) => changeOne(ctx, id, changes),
    onDelete: (id: string) => deleteOne(ctx, id),
    /** Whether the window may close: asks first when the changes would be lost. */
    mayClose: async (): Promise<boolean> =>
      !hasUnsavedEdits(deps.store.get()) || deps.backend.askYesNo(CLOSE_QUESTION, "Close Velkaro"),
    recoveryRecord: () => recoveryRecord(ctx),
    recover: (record: Recovery) => recover(ctx, record),
    saveSettings: (next: Settings) => saveSettings(ctx, next),
    onSelect: (id: string | null) => putSelected(ctx, id),
  };
}

export type Editor = ReturnType<typeof createEditor>;
