import { describe, expect, it, vi } from "vitest";
import { edit, movie, video } from "../testing/media";
import type { Editor } from "./editor";
import { createPageActions, keyContext } from "./pageActions";
import { defaultSettings } from "../types";
import { createStore, initialState, reduce, type PageState } from "./store";

function page(state: Partial<PageState> = {}) {
  const store = createStore({ ...initialState(), ...state });
  const editor = { onSelect: vi.fn(), onDelete: vi.fn(), onChange: vi.fn() } as unknown as Editor;
  const toast = vi.fn();
  return { store, editor, toast, actions: createPageActions(store, editor, toast) };
}

const MOVIE = movie("/films/Heat.mkv", { duration: 600 });
// The render dialog as it opens on Heat.
const RENDER = reduce(
  { ...initialState(), media: MOVIE, settings: defaultSettings() },
  { type: "dialogOpened", dialog: "render" },
).render!;
const LIST = [edit("a", { start: 10, end: 30 }), edit("b", { start: 195, end: 200 })];

describe("the page's actions", () => {
  it.each<[string, (a: ReturnType<typeof page>["actions"]) => void, number]>([
    ["seekTo clamps below the start", (a) => a.keys.seekTo(-4), 0],
    ["seekTo clamps past the end", (a) => a.keys.seekTo(9000), 600],
    ["seekBy steps from the playhead", (a) => a.keys.seekBy(-10), 20],
    ["jumpToSelected goes to the highlighted edit's end", (a) => a.keys.jumpToSelected("end"), 200],
    ["a time from the list is taken as it is", (a) => a.seekStopped(195), 195],
  ])("%s and stops playback with the exact still", (_, run, time) => {
    const { store, actions } = page({
      media: MOVIE,
      edits: LIST,
      selectedId: "b",
      t: 30,
      playing: true,
      scrubbing: true,
    });
    run(actions);
    expect(store.get()).toMatchObject({ t: time, playing: false, scrubbing: false });
  });

  it("jumpToSelected without a highlight leaves the playhead", () => {
    const { store, actions } = page({ media: MOVIE, edits: LIST, selectedId: null, t: 30, playing: true });
    actions.keys.jumpToSelected("start");
    expect(store.get()).toMatchObject({ t: 30, playing: true });
  });

  it("toggles playback and the subtitles from what the store holds now", () => {
    const { store, actions } = page({ media: MOVIE });
    actions.keys.togglePlaying();
    actions.keys.toggleSubs();
    expect(store.get()).toMatchObject({ playing: true, showSubs: false });
    actions.keys.togglePlaying();
    actions.keys.toggleSubs();
    expect(store.get()).toMatchObject({ playing: false, showSubs: true });
  });

  it.each<[string, string | null, -1 | 1, string]>([
    ["the next edit after the highlighted one", "a", 1, "b"],
    ["the edit before the highlighted one", "b", -1, "a"],
    ["the first edit without a highlight", null, -1, "a"],
  ])("selectNeighbour picks %s", (_, selectedId, step, picked) => {
    const { editor, actions } = page({ media: MOVIE, edits: LIST, selectedId });
    actions.keys.selectNeighbour(step);
    expect(editor.onSelect).toHaveBeenCalledWith(picked);
  });

  it("deletes and changes only with a highlight", () => {
    const without = page({ media: MOVIE, edits: LIST });
    without.actions.keys.deleteSelected();
    without.actions.keys.setSelectedKind("mute");
    expect(without.editor.onDelete).not.toHaveBeenCalled();
    expect(without.editor.onChange).not.toHaveBeenCalled();

    const withOne = page({ media: MOVIE, edits: LIST, selectedId: "b" });
    withOne.actions.keys.deleteSelected();
    withOne.actions.keys.setSelectedKind("mute");
    expect(withOne.editor.onDelete).toHaveBeenCalledWith("b");
    expect(withOne.editor.onChange).toHaveBeenCalledWith("b", { kind: "mute" });
  });

  it("the preview's choices land in the store, and a stopped playback is told", () => {
    const { store, toast, actions } = page({ media: MOVIE });
    actions.preview.setAudioIndex(4);
    actions.preview.setSubTrack(null);
    actions.preview.setShowSubs(false);
    actions.openDialog("render");
    actions.preview.playbackStopped("Preview stopped: no clip");
    expect(store.get()).toMatchObject({ audioIndex: 4, subTrack: null, showSubs: false, dialog: "render" });
    expect(toast).toHaveBeenCalledWith("Preview stopped: no clip");
  });
});

describe("what a key press knows of the page", () => {
  it.each<[string, Partial<PageState>, ReturnType<typeof keyContext>]>([
    [
      "no movie",
      {},
      {
        dialog: "none",
        hasMovie: false,
        opening: true,
        rendering: false,
        hasSelection: false,
        hasEdits: false,
        frame: 1 / 24,
        duration: 0,
      },
    ],
    [
      "a 25 fps movie with a highlight and a dialog",
      { media: movie("/m.mkv", { video: video({ fpsNum: 25 }) }), edits: LIST, selectedId: "a", dialog: "help" },
      {
        dialog: "help",
        hasMovie: true,
        opening: true,
        rendering: false,
        hasSelection: true,
        hasEdits: true,
        frame: 1 / 25,
        duration: 600,
      },
    ],
    [
      "a highlight no longer in the list",
      { media: MOVIE, edits: LIST, selectedId: "gone" },
      {
        dialog: "none",
        hasMovie: true,
        opening: true,
        rendering: false,
        hasSelection: false,
        hasEdits: true,
        frame: 1 / 25,
        duration: 600,
      },
    ],
    [
      "a render that runs, after an open that settled",
      { media: MOVIE, openToken: 2, settledToken: 2, dialog: "render", render: { ...RENDER, working: true } },
      {
        dialog: "render",
        hasMovie: true,
        opening: false,
        rendering: true,
        hasSelection: false,
        hasEdits: false,
        frame: 1 / 25,
        duration: 600,
      },
    ],
  ])("%s", (_, state, expected) => {
    // An open that has not settled yet, unless the case says otherwise.
    expect(keyContext({ ...initialState(), openToken: 1, ...state })).toStrictEqual(expected);
  });
});
