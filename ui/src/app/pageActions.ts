// What the keyboard, the preview and the edit list ask of the page, made once from the
// store and the editor, so every handler is the same object for the page's lifetime.
import { fpsOf } from "../lib/media";
import type { Settings } from "../types";
import type { PreviewActions } from "../preview/Preview";
import type { TopBarActions } from "./TopBar";
import type { Editor } from "./editor";
import { neighbour } from "./editOps";
import type { KeyActions, KeyContext } from "../lib/shortcuts";
import { hasSelection, isOpening, isRendering, type PageState, type PageStore } from "./store";

type Store = Pick<PageStore, "get" | "dispatch">;

/** The playhead and the dialogs, which the keys, the preview and the bar share. */
function basics({ get, dispatch }: Store) {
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
  return { seek, setPlaying, seekStopped, seekTo, openDialog, closeDialog };
}

type Basics = ReturnType<typeof basics>;

function topBarActions(editor: Editor, { openDialog }: Basics): TopBarActions {
  return {
    open: () => void editor.openMovie(),
    load: () => void editor.loadEdits(),
    save: () => void editor.saveEdits(),
    render: () => openDialog("render"),
    settings: () => openDialog("settings"),
    help: () => openDialog("help"),
  };
}

function keyActions({ get, dispatch }: Store, editor: Editor, top: TopBarActions, b: Basics): KeyActions {
  const withSelected = (run: (id: string) => void) => {
    const id = get().selectedId;
    if (id !== null) run(id);
  };
  return {
    openMovie: top.open,
    saveEdits: top.save,
    loadEdits: top.load,
    openDialog: b.openDialog,
    closeDialog: b.closeDialog,
    seekTo: b.seekTo,
    seekBy: (delta) => b.seekTo(get().t + delta),
    togglePlaying: () => b.setPlaying(!get().playing),
    setStart: editor.onSetStart,
    setEnd: editor.onSetEnd,
    newEdit: editor.onNewEdit,
    toggleSubs: () => dispatch({ type: "subsToggled" }),
    jumpToSelected: (end) => {
      const { edits, selectedId } = get();
      const edit = edits.find((e) => e.id === selectedId);
      if (edit) b.seekTo(end === "start" ? edit.start : edit.end);
    },
    deleteSelected: () => withSelected(editor.onDelete),
    unselect: () => editor.onSelect(null),
    selectNeighbour: (step) => editor.onSelect(neighbour(get().edits, get().selectedId, step)),
    setSelectedKind: (kind) => withSelected((id) => editor.onChange(id, { kind })),
  };
}

function previewActions({ dispatch }: Store, editor: Editor, showToast: (text: string) => void, b: Basics) {
  const preview: PreviewActions = {
    seek: b.seek,
    setPlaying: b.setPlaying,
    select: editor.onSelect,
    setShowSubs: (on) => dispatch({ type: "subsShown", on }),
    setAudioIndex: (index) => dispatch({ type: "audioChosen", index }),
    setSubTrack: (index) => dispatch({ type: "subTrackChosen", index }),
    setStart: editor.onSetStart,
    setEnd: editor.onSetEnd,
    newEdit: editor.onNewEdit,
    playbackStopped: showToast,
  };
  return preview;
}

export function createPageActions(store: Store, editor: Editor, showToast: (text: string) => void) {
  const b = basics(store);
  const top = topBarActions(editor, b);
  return {
    keys: keyActions(store, editor, top, b),
    preview: previewActions(store, editor, showToast, b),
    top,
    seek: b.seek,
    seekStopped: b.seekStopped,
    openDialog: b.openDialog,
    closeDialog: b.closeDialog,
    saveSettings: (next: Settings) => void editor.saveSettings(next),
  };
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
