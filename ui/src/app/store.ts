// The page's state in one place: a plain value changed only by named actions.
// `get` is always current, also between renders, so handlers read it from here.
import { appendLogLine, NO_PROGRESS, nextProgress } from "./renderLog";
import { containerOfPath, proposeContainer, proposeOutput, withContainer, type Container } from "./renderPlan";
import type { Cue } from "../lib/cues";
import { writeEditList } from "../lib/editList";
import type { Edit, MediaInfo, RenderProgress, RenderResult, Settings, ToolStatus } from "../types";
import type { ActiveDialog } from "../lib/shortcuts";

/** The render dialog's whole life: what it writes where, and the run it started. */
export interface RenderState {
  container: Container;
  output: string;
  /** A render runs: set at the first click, so a second one finds it. */
  working: boolean;
  progress: RenderProgress;
  log: string[];
  result: RenderResult | null;
  error: string | null;
  showLog: boolean;
  /** The output the save dialog already asked about replacing: Make does not ask again. */
  confirmedOutput: string | null;
}

export interface PageState {
  settings: Settings | null;
  tools: ToolStatus | null;
  media: MediaInfo | null;
  edits: Edit[];
  selectedId: string | null;
  t: number;
  scrubbing: boolean;
  playing: boolean;
  frame: string | null;
  loadingFrame: boolean;
  subTrack: number | null;
  audioIndex: number | null;
  cues: Cue[];
  showSubs: boolean;
  dialog: ActiveDialog;
  busyText: string | null;
  toastText: string | null;
  /** The edit list as it was last loaded or saved, to tell whether changes would be lost. */
  savedList: string;
  /** Raised by each open; a later open wins, and the page is opening until its token settles. */
  openToken: number;
  settledToken: number;
  /** Null until the render dialog first opens; each opening starts it afresh. */
  render: RenderState | null;
}

export type PageAction =
  | { type: "settingsLoaded"; settings: Settings }
  | { type: "toolsFound"; tools: ToolStatus }
  /** Everything that belongs to one movie, replaced in one go. */
  | { type: "movieOpened"; media: MediaInfo; edits: Edit[]; subTrack: number | null; audioIndex: number | null }
  | { type: "editsChanged"; edits: Edit[] }
  | { type: "selected"; id: string | null }
  | { type: "seeked"; time: number; scrubbing: boolean }
  | { type: "playingSet"; on: boolean }
  | { type: "frameShown"; frame: string }
  | { type: "frameLoading"; loading: boolean }
  | { type: "subTrackChosen"; index: number | null }
  | { type: "audioChosen"; index: number | null }
  | { type: "cuesRead"; cues: Cue[] }
  | { type: "subsShown"; on: boolean }
  | { type: "subsToggled" }
  | { type: "dialogOpened"; dialog: ActiveDialog }
  | { type: "busy"; text: string | null }
  | { type: "toastShown"; text: string }
  /** Clears the note only while it still shows `text`: a newer one stays. */
  | { type: "toastExpired"; text: string }
  /** The edit list on disk is now this text. */
  | { type: "listSaved"; text: string }
  | { type: "openBegun" }
  /** The open of `token` is over, answered or failed; an older one is ignored. */
  | { type: "openSettled"; token: number }
  /** Typed or picked: a name ending in .mkv or .mp4 decides the container. */
  | { type: "renderOutputChosen"; path: string; confirmed?: boolean }
  | { type: "renderContainerChosen"; container: Container }
  | { type: "renderStarted" }
  | { type: "renderProgressed"; progress: RenderProgress }
  | { type: "renderLogged"; line: string }
  | { type: "renderFinished"; result: RenderResult }
  /** The render, or the dialog that picks its output, failed with this text. */
  | { type: "renderFailed"; error: string }
  | { type: "renderLogToggled" };

export function initialState(): PageState {
  return {
    settings: null,
    tools: null,
    media: null,
    edits: [],
    selectedId: null,
    t: 0,
    scrubbing: false,
    playing: false,
    frame: null,
    loadingFrame: false,
    subTrack: null,
    audioIndex: null,
    cues: [],
    showSubs: true,
    dialog: "none",
    busyText: null,
    toastText: null,
    savedList: writeEditList([]),
    openToken: 0,
    settledToken: 0,
    render: null,
  };
}

/** The render dialog as it opens: an output beside the movie, named by the settings. */
function renderProposal(state: PageState): RenderState | null {
  if (state.render?.working) return state.render;
  if (!state.media || !state.settings) return null;
  const container = proposeContainer(state.media.path);
  return {
    container,
    output: proposeOutput(state.media.path, state.settings.outputSuffix, container),
    working: false,
    progress: NO_PROGRESS,
    log: [],
    result: null,
    error: null,
    showLog: false,
    confirmedOutput: null,
  };
}

/**
 * Another output or container: the last run's text was about the one before, so it goes; its log stays readable
 * until the next run starts.
 */
function retarget(render: RenderState, output: string, container: Container): RenderState {
  if (output === render.output && container === render.container) return render;
  return { ...render, output, container, error: null };
}

function reduceRender(render: RenderState, action: PageAction): RenderState {
  switch (action.type) {
    case "renderOutputChosen": {
      const chosen = retarget(render, action.path, containerOfPath(action.path) ?? render.container);
      return action.confirmed ? { ...chosen, confirmedOutput: action.path } : chosen;
    }
    case "renderContainerChosen":
      return retarget(render, withContainer(render.output, action.container), action.container);
    case "renderStarted":
      return { ...render, working: true, error: null, result: null, log: [], progress: NO_PROGRESS };
    case "renderProgressed":
      return { ...render, progress: nextProgress(render.progress, action.progress) };
    case "renderLogged":
      return { ...render, log: appendLogLine(render.log, action.line) };
    case "renderFinished":
      return { ...render, working: false, result: action.result };
    case "renderFailed":
      return { ...render, working: false, error: action.error };
    case "renderLogToggled":
      return { ...render, showLog: !render.showLog };
    default:
      return render;
  }
}

export function reduce(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case "settingsLoaded":
      return { ...state, settings: action.settings };
    case "toolsFound":
      return { ...state, tools: action.tools };
    case "movieOpened":
      return {
        ...state,
        playing: false,
        scrubbing: false,
        media: action.media,
        edits: action.edits,
        selectedId: null,
        t: 0,
        frame: null,
        cues: [],
        subTrack: action.subTrack,
        showSubs: true,
        audioIndex: action.audioIndex,
      };
    case "editsChanged":
      return { ...state, edits: action.edits };
    case "selected":
      return { ...state, selectedId: action.id };
    case "seeked":
      return { ...state, t: action.time, scrubbing: action.scrubbing };
    case "playingSet":
      // Playback raises `scrubbing` as it goes; when it stops, the exact still follows.
      return action.on ? { ...state, playing: true } : { ...state, playing: false, scrubbing: false };
    case "frameShown":
      return { ...state, frame: action.frame };
    case "frameLoading":
      return { ...state, loadingFrame: action.loading };
    case "subTrackChosen":
      return { ...state, subTrack: action.index };
    case "audioChosen":
      return { ...state, audioIndex: action.index };
    case "cuesRead":
      return { ...state, cues: action.cues };
    case "subsShown":
      return { ...state, showSubs: action.on };
    case "subsToggled":
      return { ...state, showSubs: !state.showSubs };
    case "dialogOpened":
      if (action.dialog === "render") return { ...state, dialog: action.dialog, render: renderProposal(state) };
      return { ...state, dialog: action.dialog };
    case "busy":
      return { ...state, busyText: action.text };
    case "toastShown":
      return { ...state, toastText: action.text };
    case "toastExpired":
      return state.toastText === action.text ? { ...state, toastText: null } : state;
    case "listSaved":
      return { ...state, savedList: action.text };
    case "openBegun":
      return { ...state, openToken: state.openToken + 1, busyText: "Reading the movie…" };
    case "openSettled":
      return action.token === state.openToken ? { ...state, settledToken: action.token, busyText: null } : state;
    default:
      return state.render ? { ...state, render: reduceRender(state.render, action) } : state;
  }
}

export type Dispatch = (action: PageAction) => void;
export type Listener = (state: PageState, action: PageAction) => void;

export interface PageStore {
  get(): PageState;
  dispatch: Dispatch;
  /** Calls `listener` after each change, with the action that made it; returns the way to stop. */
  subscribe(listener: Listener): () => void;
}

export function createStore(start: PageState = initialState()): PageStore {
  let state = start;
  const listeners = new Set<Listener>();
  return {
    get: () => state,
    dispatch(action) {
      const next = reduce(state, action);
      if (next === state) return;
      state = next;
      listeners.forEach((listener) => listener(state, action));
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export const hasSelection = (state: PageState) => state.edits.some((edit) => edit.id === state.selectedId);
/** A movie is being opened: its edits are not there yet. */
export const isOpening = (state: PageState) => state.openToken !== state.settledToken;
export const isRendering = (state: PageState) => state.render?.working ?? false;
/** Whether closing or opening another movie would lose changes to the edit list. */
export const hasUnsavedEdits = (state: PageState) =>
  state.media !== null && writeEditList(state.edits) !== state.savedList;
