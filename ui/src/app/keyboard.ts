// The page's keyboard map: a key press is matched against the rows of the key table
// (lib/shortcuts.ts), which also fills the help and the buttons' tips.
import { SHORTCUTS, type Binding, type KeyActions, type KeyContext } from "../lib/shortcuts";

/** With Ctrl or Meta held; works in text fields unless said otherwise. */
const CTRL_KEYS: readonly Binding[] = SHORTCUTS.flatMap((row) => row.bindings.filter((binding) => binding.ctrl));

/** Without Ctrl or Meta, with a movie open (unless said otherwise) and the focus outside every field. */
const PLAIN_KEYS: readonly Binding[] = SHORTCUTS.flatMap((row) => row.bindings.filter((binding) => !binding.ctrl));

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

function findBinding(rows: readonly Binding[], press: KeyPress): Binding | undefined {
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
