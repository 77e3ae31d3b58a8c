import { describe, expect, it, vi } from "vitest";
import { edit, movie } from "../testing/media";
import { defaultSettings } from "../types";
import { writeEditList } from "../lib/editList";
import {
  createStore,
  hasSelection,
  hasUnsavedEdits,
  initialState,
  isOpening,
  reduce,
  type PageAction,
  type PageState,
} from "./store";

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
    [
      "playback stopping ends the scrub, the playhead stays",
      { type: "playingSet", on: false },
      { playing: false, scrubbing: false },
    ],
    ["playback starting leaves the scrub as it is", { type: "playingSet", on: true }, { playing: true }],
    [
      "a seek sets the time and whether it scrubs",
      { type: "seeked", time: 7.5, scrubbing: false },
      { t: 7.5, scrubbing: false },
    ],
    ["the subtitles toggle", { type: "subsToggled" }, { showSubs: true }],
    ["a dialog closes", { type: "dialogOpened", dialog: "none" }, { dialog: "none" }],
    [
      "a newer note replaces the toast",
      { type: "toastShown", text: "Loaded 3 edits" },
      { toastText: "Loaded 3 edits" },
    ],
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

describe("the render in the store", () => {
  const RESULT = {
    output: "/films/Heat (edited).mkv",
    duration: 580,
    originalDuration: 600,
    warnings: [],
    applied: [],
    secondsEncoded: 0,
  };
  const opened = (state: PageState = working()) => reduce(state, { type: "dialogOpened", dialog: "render" });
  const run = (...actions: PageAction[]) => actions.reduce(reduce, opened());

  it("opens with an output beside the movie, named by the settings, and afresh each time", () => {
    expect(opened().render).toStrictEqual({
      container: "mkv",
      output: "/films/Heat (edited).mkv",
      working: false,
      progress: { stage: "", percent: 0, message: "" },
      log: [],
      result: null,
      error: null,
      showLog: false,
      confirmedOutput: null,
    });
    const failed = run({ type: "renderFailed", error: "no room" }, { type: "renderLogToggled" });
    expect(opened(failed).render).toStrictEqual(opened().render);
    // Without a movie there is nothing to render.
    expect(opened({ ...working(), media: null }).render).toBeNull();
  });

  it.each<[string, PageAction[], Partial<NonNullable<PageState["render"]>>]>([
    [
      "a typed .mp4 name picks MP4",
      [{ type: "renderOutputChosen", path: "/tmp/a.MP4" }],
      { output: "/tmp/a.MP4", container: "mp4" },
    ],
    [
      "a name of another kind keeps the container",
      [{ type: "renderOutputChosen", path: "/tmp/a.mov" }],
      { output: "/tmp/a.mov", container: "mkv" },
    ],
    [
      "a container renames the output",
      [{ type: "renderContainerChosen", container: "mp4" }],
      { output: "/films/Heat (edited).mp4", container: "mp4" },
    ],
    [
      "a start clears the last run",
      [{ type: "renderFailed", error: "no room" }, { type: "renderLogged", line: "x" }, { type: "renderStarted" }],
      { working: true, error: null, log: [], result: null },
    ],
    [
      "progress keeps the stage's message when an event brings none",
      [
        { type: "renderStarted" },
        { type: "renderProgressed", progress: { stage: "join", percent: 10, message: "Joining" } },
        { type: "renderProgressed", progress: { stage: "join", percent: 20, message: "" } },
      ],
      { progress: { stage: "join", percent: 20, message: "Joining" } },
    ],
    [
      "the result ends the run",
      [{ type: "renderStarted" }, { type: "renderFinished", result: RESULT }],
      { working: false, result: RESULT },
    ],
    [
      "another container takes away the text of the run it was about, and keeps its log",
      [
        { type: "renderStarted" },
        { type: "renderLogged", line: "ffprobe" },
        { type: "renderFailed", error: "An MP4 file cannot hold the sound codec flac" },
        { type: "renderContainerChosen", container: "mp4" },
      ],
      { error: null, log: ["ffprobe"], container: "mp4" },
    ],
    [
      "another name takes away the text of the run it was about",
      [
        { type: "renderStarted" },
        { type: "renderFailed", error: "Cancelled" },
        { type: "renderOutputChosen", path: "/a.mkv" },
      ],
      { error: null, output: "/a.mkv" },
    ],
    [
      "the same name again keeps the text",
      [
        { type: "renderStarted" },
        { type: "renderFailed", error: "Cancelled" },
        { type: "renderOutputChosen", path: "/films/Heat (edited).mkv" },
        { type: "renderContainerChosen", container: "mkv" },
      ],
      { error: "Cancelled" },
    ],
    [
      "a failure ends the run with its text",
      [{ type: "renderStarted" }, { type: "renderFailed", error: "Cancelled" }],
      { working: false, error: "Cancelled" },
    ],
  ])("%s", (_, actions, expected) => {
    expect(run(...actions).render).toMatchObject(expected);
  });

  it("a render that runs is kept when its dialog is asked to open again", () => {
    const running = run({ type: "renderStarted" }, { type: "renderLogged", line: "mkvmerge" });
    expect(opened(running).render).toBe(running.render);
  });
});

describe("opening and the saved list in the store", () => {
  it("an open is under way until its own token settles; an older one's settling is ignored", () => {
    const first = reduce(initialState(), { type: "openBegun" });
    const second = reduce(first, { type: "openBegun" });
    expect([isOpening(second), second.busyText]).toStrictEqual([true, "Reading the movie…"]);
    expect(reduce(second, { type: "openSettled", token: first.openToken })).toBe(second);
    const settled = reduce(second, { type: "openSettled", token: second.openToken });
    expect([isOpening(settled), settled.busyText]).toStrictEqual([false, null]);
  });

  it.each<[string, Partial<PageState>, boolean]>([
    ["no movie", { media: null, edits: [edit("a")] }, false],
    ["the list as saved", { savedList: writeEditList([edit("a"), edit("b", { start: 40, end: 50 })]) }, false],
    ["a list that differs from the saved one", { savedList: writeEditList([edit("a")]) }, true],
  ])("unsaved edits: %s", (_, changes, expected) => {
    expect(hasUnsavedEdits({ ...working(), ...changes })).toBe(expected);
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
