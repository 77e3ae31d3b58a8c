import { describe, expect, it, vi } from "vitest";
import { edit, movie } from "../testing/media";
import { defaultSettings } from "../types";
import { createStore, hasSelection, initialState, reduce, type PageAction, type PageState } from "./store";

const HEAT = movie("/films/Heat.mkv");
const UP = movie("/films/Up.mp4", { duration: 5400 });

/** A page in the middle of work on Heat: playing, subtitles off, a dialog open. */
function working(): PageState {
  return {
    ...initialState(),
    settings: defaultSettings(),
    media: HEAT,
    edits: [edit("a"), edit("b", { start: 40, end: 50 })],
    selectedId: "b",
    t: 42,
    scrubbing: true,
    playing: true,
    frame: "AAAA",
    loadingFrame: true,
    subTrack: 2,
    audioIndex: 1,
    cues: [{ start: 1, end: 2, text: "Hi" }],
    showSubs: false,
    dialog: "help",
    busyText: "Reading the movie…",
    toastText: "Saved 2 edits.",
  };
}

describe("the page's state", () => {
  it("opening a movie replaces everything of the one before and keeps the rest", () => {
    const before = working();
    const after = reduce(before, { type: "movieOpened", media: UP, edits: [edit("c")], subTrack: null, audioIndex: 3 });
    expect(after).toStrictEqual({
      ...before,
      media: UP,
      edits: [edit("c")],
      selectedId: null,
      t: 0,
      scrubbing: false,
      playing: false,
      frame: null,
      cues: [],
      subTrack: null,
      audioIndex: 3,
      showSubs: true,
    });
  });

  it.each<[string, PageAction, Partial<PageState>]>([
    ["playback stopping ends the scrub, the playhead stays", { type: "playingSet", on: false }, { playing: false, scrubbing: false }],
    ["playback starting leaves the scrub as it is", { type: "playingSet", on: true }, { playing: true }],
    ["a seek sets the time and whether it scrubs", { type: "seeked", time: 7.5, scrubbing: false }, { t: 7.5, scrubbing: false }],
    ["the subtitles toggle", { type: "subsToggled" }, { showSubs: true }],
    ["a dialog closes", { type: "dialogOpened", dialog: "none" }, { dialog: "none" }],
    ["a newer note replaces the toast", { type: "toastShown", text: "Loaded 3 edits" }, { toastText: "Loaded 3 edits" }],
    ["the toast clears when its own time is up", { type: "toastExpired", text: "Saved 2 edits." }, { toastText: null }],
    ["an older note's time leaves a newer toast", { type: "toastExpired", text: "Loaded 3 edits" }, {}],
    ["the highlight goes", { type: "selected", id: null }, { selectedId: null }],
  ])("%s", (_, action, changed) => {
    const before = working();
    expect(reduce(before, action)).toStrictEqual({ ...before, ...changed });
  });

  it.each<[string, string | null, boolean]>([
    ["an edit of the list", "b", true],
    ["an id no longer in the list", "gone", false],
    ["none", null, false],
  ])("a highlight: %s", (_, selectedId, expected) => {
    expect(hasSelection({ ...working(), selectedId })).toBe(expected);
  });
});

describe("the store", () => {
  it("is current at once after an action, and tells each listener what changed it", () => {
    const store = createStore();
    const heard: [PageState, PageAction][] = [];
    store.subscribe((state, action) => heard.push([state, action]));
    const action: PageAction = { type: "seeked", time: 12, scrubbing: true };
    store.dispatch(action);
    expect(store.get().t).toBe(12);
    expect(heard).toStrictEqual([[store.get(), action]]);
  });

  it("tells no one when an action changes nothing, nor a listener that stopped", () => {
    const store = createStore({ ...initialState(), toastText: "newer" });
    const listener = vi.fn();
    const stop = store.subscribe(listener);
    store.dispatch({ type: "toastExpired", text: "older" });
    expect(listener).not.toHaveBeenCalled();
    stop();
    store.dispatch({ type: "toastShown", text: "again" });
    expect(listener).not.toHaveBeenCalled();
    expect(store.get().toastText).toBe("again");
  });

  it("an action sent by a listener lands, and later listeners see the newest state", () => {
    const store = createStore();
    store.subscribe((_, action) => {
      if (action.type === "movieOpened") store.dispatch({ type: "frameLoading", loading: false });
    });
    const seen: PageState[] = [];
    store.subscribe((state) => seen.push(state));
    store.dispatch({ type: "frameLoading", loading: true });
    store.dispatch({ type: "movieOpened", media: HEAT, edits: [], subTrack: 2, audioIndex: 1 });
    expect(store.get()).toMatchObject({ media: HEAT, loadingFrame: false });
    expect(seen.at(-1)).toBe(store.get());
  });
});
