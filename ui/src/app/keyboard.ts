// The page's keyboard map, one row per shortcut: which key, what it needs, what it does.
import { KIND_ORDER } from "../lib/kinds";
import type { EditKind } from "../types";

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

type Need = "movie" | "selection" | "edits";

interface Binding {
  /** Matched against the produced character or key name; letters in either case. */
  keys: string[];
  shift?: boolean;
  needs?: Need[];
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

/** With Ctrl or Meta held; works in text fields unless said otherwise. */
const CTRL_KEYS: Binding[] = [
  { keys: ["o"], run: (a) => a.openMovie() },
  { keys: ["s"], needs: ["movie"], run: (a) => a.saveEdits() },
  { keys: ["l"], needs: ["movie"], editing: true, run: (a) => a.loadEdits() },
  { keys: ["Enter"], needs: ["movie"], editing: true, run: (a) => a.openDialog("render") },
  { keys: ["ArrowLeft"], needs: ["movie"], notInField: true, run: (a) => a.seekBy(-10) },
  { keys: ["ArrowRight"], needs: ["movie"], notInField: true, run: (a) => a.seekBy(10) },
];

/** Without Ctrl or Meta, with a movie open (unless said otherwise) and the focus outside every field. */
const PLAIN_KEYS: Binding[] = [
  { keys: [" "], run: (a) => a.togglePlaying() },
  { keys: ["ArrowLeft"], shift: true, run: (a) => a.seekBy(-1) },
  { keys: ["ArrowRight"], shift: true, run: (a) => a.seekBy(1) },
  { keys: ["ArrowLeft"], run: (a, c) => a.seekBy(-c.frame) },
  { keys: ["ArrowRight"], run: (a, c) => a.seekBy(c.frame) },
  { keys: ["Home"], run: (a) => a.seekTo(0) },
  { keys: ["End"], run: (a, c) => a.seekTo(c.duration) },
  { keys: ["i"], editing: true, keepDefault: true, run: (a) => a.setStart() },
  { keys: ["o"], editing: true, keepDefault: true, run: (a) => a.setEnd() },
  { keys: ["n"], editing: true, keepDefault: true, run: (a) => a.newEdit() },
  { keys: ["c"], keepDefault: true, run: (a) => a.toggleSubs() },
  { keys: ["["], needs: ["selection"], keepDefault: true, run: (a) => a.jumpToSelected("start") },
  { keys: ["]"], needs: ["selection"], keepDefault: true, run: (a) => a.jumpToSelected("end") },
  {
    keys: ["Delete", "Backspace"],
    needs: ["selection"],
    editing: true,
    keepDefault: true,
    run: (a) => a.deleteSelected(),
  },
  { keys: ["Escape"], keepDefault: true, run: (a) => a.unselect() },
  { keys: ["ArrowUp"], needs: ["edits"], alwaysPrevent: true, run: (a) => a.selectNeighbour(-1) },
  { keys: ["ArrowDown"], needs: ["edits"], alwaysPrevent: true, run: (a) => a.selectNeighbour(1) },
  ...KIND_ORDER.map<Binding>((kind, i) => ({
    keys: [String(i + 1)],
    needs: ["selection"],
    editing: true,
    keepDefault: true,
    run: (a) => a.setSelectedKind(kind),
  })),
  { keys: ["?"], keepDefault: true, withoutMovie: true, run: (a) => a.openDialog("help") },
];

/** The subset of a KeyboardEvent that the map reads, so tests can hand it plain objects. */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  /** Focus is in an input, a text area, a select or an editable element. */
  inField: boolean;
  preventDefault(): void;
}

function matches(binding: Binding, press: KeyPress): boolean {
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (!binding.keys.includes(key)) return false;
  // Shift picks the 1 s step over the frame step; other keys ignore it.
  return binding.shift === undefined || binding.shift === press.shiftKey;
}

function needsMet(binding: Binding, context: KeyContext): boolean {
  return (binding.needs ?? []).every((need) =>
    need === "movie" ? context.hasMovie : need === "selection" ? context.hasSelection : context.hasEdits,
  );
}

function findBinding(rows: Binding[], press: KeyPress): Binding | undefined {
  return rows.find((binding) => matches(binding, press));
}

/** Runs the shortcut of a key press, if it has one; returns whether it did. */
export function handleKey(press: KeyPress, context: KeyContext, actions: KeyActions): boolean {
  if (context.rendering) return false;
  if (context.dialog !== "none") {
    if (press.key === "Escape" && (context.dialog === "settings" || context.dialog === "help")) {
      actions.closeDialog();
      return true;
    }
    return false;
  }

  if (press.ctrlKey || press.metaKey) {
    const binding = findBinding(CTRL_KEYS, press);
    if (!binding || !needsMet(binding, context)) return false;
    if (binding.notInField && press.inField) return false;
    press.preventDefault();
    if (binding.editing && context.opening) return true;
    binding.run(actions, context);
    return true;
  }

  if (press.inField) return false;
  const binding = findBinding(PLAIN_KEYS, press);
  if (!binding || (!context.hasMovie && !binding.withoutMovie)) return false;
  if (!needsMet(binding, context)) {
    if (binding.alwaysPrevent) press.preventDefault();
    return false;
  }
  if (!binding.keepDefault || binding.alwaysPrevent) press.preventDefault();
  if (binding.editing && context.opening) return true;
  binding.run(actions, context);
  return true;
}

/** Whether the element that has the focus takes typed text or choices itself. */
export function isField(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (element as HTMLElement).isContentEditable;
}
