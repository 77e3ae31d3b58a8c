// What the keyboard, the preview and the edit list ask of the page, made once from the
// store and the editor, so every handler is the same object for the page's lifetime.
import { fpsOf } from "../lib/media";
import type { Settings } from "../types";
import type { PreviewActions } from "../preview/Preview";
import type { TopBarActions } from "./TopBar";
import type { Editor } from "./editor";
import { neighbour } from "./editOps";
import type { KeyActions, KeyContext } from "./keyboard";
import { hasSelection, isOpening, isRendering, type PageState, type PageStore } from "./store";

export function createPageActions(
  store: Pick<PageStore, "get" | "dispatch">,
  editor: Editor,
  showToast: (text: string) => void,
) {
  const { get, dispatch } = store;
  const seek = (time: number, scrubbing: boolean) => dispatch({ type: "seeked", time, scrubbing });
  const setPlaying = (on: boolean) => dispatch({ type: "playingSet", on });
  /** A time picked by the user: playback stops there. */
  const seekStopped = (time: number) => {
    setPlaying(false);
    seek(time, false);
  };
  const seekTo = (time: number) => seekStopped(Math.min(Math.max(time, 0), get().media?.duration ?? 0));
  const openDialog = (dialog: Exclude<PageState["dialog"], "none">) => dispatch({ type: "dialogOpened", dialog });
  const closeDialog = () => dispatch({ type: "dialogOpened", dialog: "none" });
  const withSelected = (run: (id: string) => void) => {
    const id = get().selectedId;
    if (id !== null) run(id);
  };

  const top: TopBarActions = {
    open: () => void editor.openMovie(),
    load: () => void editor.loadEdits(),
    save: () => void editor.saveEdits(),
    render: () => openDialog("render"),
    settings: () => openDialog("settings"),
    help: () => openDialog("help"),
  };

  const keys: KeyActions = {
    openMovie: top.open,
    saveEdits: top.save,
    loadEdits: top.load,
    openDialog,
    closeDialog,
    seekTo,
    seekBy: (delta) => seekTo(get().t + delta),
    togglePlaying: () => setPlaying(!get().playing),
    setStart: editor.onSetStart,
    setEnd: editor.onSetEnd,
    newEdit: editor.onNewEdit,
    toggleSubs: () => dispatch({ type: "subsToggled" }),
    jumpToSelected: (end) => {
      const { edits, selectedId } = get();
      const edit = edits.find((e) => e.id === selectedId);
      if (edit) seekTo(end === "start" ? edit.start : edit.end);
    },
    deleteSelected: () => withSelected(editor.onDelete),
    unselect: () => editor.onSelect(null),
    selectNeighbour: (step) => editor.onSelect(neighbour(get().edits, get().selectedId, step)),
    setSelectedKind: (kind) => withSelected((id) => editor.onChange(id, { kind })),
  };

  const preview: PreviewActions = {
    seek,
    setPlaying,
    select: editor.onSelect,
    setShowSubs: (on) => dispatch({ type: "subsShown", on }),
    setAudioIndex: (index) => dispatch({ type: "audioChosen", index }),
    setSubTrack: (index) => dispatch({ type: "subTrackChosen", index }),
    setStart: editor.onSetStart,
    setEnd: editor.onSetEnd,
    newEdit: editor.onNewEdit,
    playbackStopped: showToast,
  };

  const saveSettings = (next: Settings) => void editor.saveSettings(next);

  return { keys, preview, top, seek, seekStopped, openDialog, closeDialog, saveSettings };
}

export type PageActions = ReturnType<typeof createPageActions>;

/** What the keyboard map needs to know of the page at the moment of a key press. */
export function keyContext(state: PageState): KeyContext {
  const { media } = state;
  return {
    dialog: state.dialog,
    hasMovie: media !== null,
    opening: isOpening(state),
    rendering: isRendering(state),
    hasSelection: hasSelection(state),
    hasEdits: state.edits.length > 0,
    frame: media ? 1 / fpsOf(media) : 1 / 24,
    duration: media?.duration ?? 0,
  };
}
