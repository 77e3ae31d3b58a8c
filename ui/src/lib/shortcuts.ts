// The page's keys in one table: each row is what the help shows (`key`, `description`) and
// the presses that do it (`bindings`); the keyboard map (app/keyboard.ts) matches presses
// against these rows and the buttons' tips name their key by the row's `name`.
import type { EditKind } from "../types";
import { KIND_ORDER } from "./kinds";

export type ActiveDialog = "none" | "render" | "settings" | "help";

/** What the map needs to know of the page at the moment of the key press. */
export interface KeyContext {
  dialog: ActiveDialog;
  hasMovie: boolean;
  /** A movie is being opened: its edits are not there yet, so nothing may change the list. */
  opening: boolean;
  /** A render runs: its dialog holds the page until it ends. */
  rendering: boolean;
  hasSelection: boolean;
  hasEdits: boolean;
  /** Seconds of one video frame. */
  frame: number;
  duration: number;
}

export interface KeyActions {
  openMovie(): void;
  saveEdits(): void;
  loadEdits(): void;
  openDialog(dialog: Exclude<ActiveDialog, "none">): void;
  closeDialog(): void;
  /** Clamped into the movie; stops playback. */
  seekTo(time: number): void;
  seekBy(delta: number): void;
  togglePlaying(): void;
  setStart(): void;
  setEnd(): void;
  newEdit(): void;
  toggleSubs(): void;
  jumpToSelected(end: "start" | "end"): void;
  deleteSelected(): void;
  unselect(): void;
  selectNeighbour(step: -1 | 1): void;
  setSelectedKind(kind: EditKind): void;
}

export type Need = "movie" | "selection" | "edits";

export interface Binding {
  /** Matched against the produced character or key name; letters in either case. */
  keys: readonly string[];
  /** With Ctrl or Meta held; works in text fields unless `notInField`. Without, only outside every field. */
  ctrl?: boolean;
  shift?: boolean;
  needs?: readonly Need[];
  /** Adds or changes edits (or opens what depends on them): refused while a movie is opening. */
  editing?: boolean;
  /** Ctrl bindings that must not fire while typing in a field. */
  notInField?: boolean;
  /** Keep the browser's own action (only plain keys that need nothing of it). */
  keepDefault?: boolean;
  /** Prevented even when the needs are not met. */
  alwaysPrevent?: boolean;
  /** Works on the welcome screen too, with no movie open. */
  withoutMovie?: boolean;
  run(actions: KeyActions, context: KeyContext): void;
}

export interface Shortcut {
  /** The row's name, by which a button's tip finds its key. */
  name: string;
  /** The key as the help and the tips show it. */
  key: string;
  description: string;
  bindings: readonly Binding[];
}

const ROWS = [
  {
    name: "open",
    key: "Ctrl+O",
    description: "Open a movie",
    bindings: [{ keys: ["o"], ctrl: true, run: (a) => a.openMovie() }],
  },
  {
    name: "play",
    key: "Space",
    description: "Play / pause the preview",
    bindings: [{ keys: [" "], run: (a) => a.togglePlaying() }],
  },
  {
    name: "frame",
    key: "← / →",
    description: "Step one frame (mouse wheel over the picture does the same)",
    bindings: [
      { keys: ["ArrowLeft"], shift: false, run: (a, c) => a.seekBy(-c.frame) },
      { keys: ["ArrowRight"], shift: false, run: (a, c) => a.seekBy(c.frame) },
    ],
  },
  {
    name: "second",
    key: "Shift+← / →",
    description: "Step 1 second",
    bindings: [
      { keys: ["ArrowLeft"], shift: true, run: (a) => a.seekBy(-1) },
      { keys: ["ArrowRight"], shift: true, run: (a) => a.seekBy(1) },
    ],
  },
  {
    name: "tenSeconds",
    key: "Ctrl+← / →",
    description: "Step 10 seconds",
    bindings: [
      { keys: ["ArrowLeft"], ctrl: true, needs: ["movie"], notInField: true, run: (a) => a.seekBy(-10) },
      { keys: ["ArrowRight"], ctrl: true, needs: ["movie"], notInField: true, run: (a) => a.seekBy(10) },
    ],
  },
  {
    name: "ends",
    key: "Home / End",
    description: "Go to the start / end",
    bindings: [
      { keys: ["Home"], run: (a) => a.seekTo(0) },
      { keys: ["End"], run: (a, c) => a.seekTo(c.duration) },
    ],
  },
  {
    name: "start",
    key: "I",
    description: "Start here: sets the highlighted edit's start, or starts a new edit",
    bindings: [{ keys: ["i"], editing: true, keepDefault: true, run: (a) => a.setStart() }],
  },
  {
    name: "end",
    key: "O",
    description: "End here: sets the highlighted edit's end, or finishes the new edit",
    bindings: [{ keys: ["o"], editing: true, keepDefault: true, run: (a) => a.setEnd() }],
  },
  {
    name: "add",
    key: "N",
    description: "Add another edit at the playhead",
    bindings: [{ keys: ["n"], editing: true, keepDefault: true, run: (a) => a.newEdit() }],
  },
  {
    name: "jump",
    key: "[ / ]",
    description: "Jump to the highlighted edit's start / end",
    bindings: [
      { keys: ["["], needs: ["selection"], keepDefault: true, run: (a) => a.jumpToSelected("start") },
      { keys: ["]"], needs: ["selection"], keepDefault: true, run: (a) => a.jumpToSelected("end") },
    ],
  },
  {
    name: "highlight",
    key: "↑ / ↓",
    description: "Highlight the previous / next edit",
    bindings: [
      { keys: ["ArrowUp"], needs: ["edits"], alwaysPrevent: true, run: (a) => a.selectNeighbour(-1) },
      { keys: ["ArrowDown"], needs: ["edits"], alwaysPrevent: true, run: (a) => a.selectNeighbour(1) },
    ],
  },
  {
    name: "kind",
    key: "1 2 3 4",
    description: "Change the highlighted edit: cut it out / cut + card / card + sound / mute",
    bindings: KIND_ORDER.map<Binding>((kind, i) => ({
      keys: [String(i + 1)],
      needs: ["selection"],
      editing: true,
      keepDefault: true,
      run: (a) => a.setSelectedKind(kind),
    })),
  },
  {
    name: "delete",
    key: "Delete",
    description: "Remove the highlighted edit",
    bindings: [
      {
        keys: ["Delete", "Backspace"],
        needs: ["selection"],
        editing: true,
        keepDefault: true,
        run: (a) => a.deleteSelected(),
      },
    ],
  },
  {
    name: "unselect",
    key: "Esc",
    description: "Un-highlight",
    bindings: [{ keys: ["Escape"], keepDefault: true, run: (a) => a.unselect() }],
  },
  {
    name: "subtitles",
    key: "C",
    description: "Subtitles on / off",
    bindings: [{ keys: ["c"], keepDefault: true, run: (a) => a.toggleSubs() }],
  },
  {
    name: "save",
    key: "Ctrl+S",
    description: "Save the edit list",
    bindings: [{ keys: ["s"], ctrl: true, needs: ["movie"], run: (a) => a.saveEdits() }],
  },
  {
    name: "load",
    key: "Ctrl+L",
    description: "Load an edit list",
    bindings: [{ keys: ["l"], ctrl: true, needs: ["movie"], editing: true, run: (a) => a.loadEdits() }],
  },
  {
    name: "render",
    key: "Ctrl+Enter",
    description: "Make the edited movie",
    bindings: [{ keys: ["Enter"], ctrl: true, needs: ["movie"], editing: true, run: (a) => a.openDialog("render") }],
  },
  {
    name: "help",
    key: "?",
    description: "This help",
    bindings: [{ keys: ["?"], keepDefault: true, withoutMovie: true, run: (a) => a.openDialog("help") }],
  },
] as const satisfies readonly Shortcut[];

/** The help lists the rows in this order. */
export const SHORTCUTS: readonly Shortcut[] = ROWS;

export type ShortcutName = (typeof ROWS)[number]["name"];

/** The key of a row as the help shows it, for a button's tip. */
export function shortcutKey(name: ShortcutName): string {
  return SHORTCUTS.find((row) => row.name === name)!.key;
}
