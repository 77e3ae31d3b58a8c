// The page's state in one place: a plain value changed only by named actions.
// `get` is always current, also between renders, so handlers read it from here.
import type { Cue } from "../lib/cues";
import type { Edit, MediaInfo, Settings, ToolStatus } from "../types";
import type { ActiveDialog } from "./keyboard";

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
  | { type: "toastExpired"; text: string };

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
  };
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
      return { ...state, dialog: action.dialog };
    case "busy":
      return { ...state, busyText: action.text };
    case "toastShown":
      return { ...state, toastText: action.text };
    case "toastExpired":
      return state.toastText === action.text ? { ...state, toastText: null } : state;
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
